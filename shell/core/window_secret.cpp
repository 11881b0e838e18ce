/*
 * Reads a short secret from a file after checking the file's type, owner and permission bits, and
 * then the form of its text. The checks use the open descriptor, so they concern the same file
 * that is then read, even if the path changes meanwhile. A refusal names the file, but never shows
 * its contents.
 */
#include "shell/core/window_secret.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace isoquad::shell {

namespace {

constexpr std::size_t SECRET_LENGTH = 64;

bool is_secret(std::string_view text) {
  if (text.size() != SECRET_LENGTH) {
    return false;
  }
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

} // namespace

Result<std::string> read_window_secret(const std::filesystem::path &path) {
  const std::string name = path.string();
  // Without O_NONBLOCK, opening a pipe that has no writer would wait here before its type could be
  // checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) {
      return Error{"the daemon has not made its secret yet (" + name + " is missing); is it running?"};
    }
    if (errno == ELOOP) {
      return Error{name + " is a link, not the daemon's own file; it is not used"};
    }
    return Error{"cannot read " + name + ": " + std::strerror(errno)};
  }
  struct stat status {};
  const bool stated = ::fstat(fd, &status) == 0;
  // The two extra bytes leave room for the line break and for one byte too many: a longer file
  // fills all 66 and fails the length check.
  std::array<char, SECRET_LENGTH + 2> text{};
  ssize_t size = -1;
  std::string problem;
  if (!stated || !S_ISREG(status.st_mode)) {
    problem = name + " is not a regular file; it is not used";
  } else if (status.st_uid != ::geteuid()) {
    problem = name + " belongs to another user; it is not used";
  } else if ((status.st_mode & 077) != 0) {
    problem =
        name + " may be read by other users, so it proves nothing; the daemon makes a new one when it starts";
  } else {
    size = ::read(fd, text.data(), text.size());
    if (size < 0) {
      problem = "cannot read " + name + ": " + std::strerror(errno);
    }
  }
  ::close(fd);
  if (!problem.empty()) {
    return Error{problem};
  }
  std::string_view secret(text.data(), static_cast<std::size_t>(size));
  if (secret.ends_with('\n')) {
    secret.remove_suffix(1);
  }
  if (!is_secret(secret)) {
    return Error{name + " does not hold the daemon's secret"};
  }
  return std::string(secret);
}

} // namespace isoquad::shell
