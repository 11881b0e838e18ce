#include "store/window_secret.hpp"

#include "store/atomic_file.hpp"
#include "store/identity.hpp"

#include <array>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace isoquad::daemon {
namespace {

constexpr std::size_t SECRET_BYTES = 32;

bool is_secret(std::string_view text) {
  if (text.size() != SECRET_BYTES * 2)
    return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  return true;
}

// The secret in `path` when it is one to trust; none when the file is missing, is not this user's
// regular file, may be read by others or holds something else.
std::optional<std::string> trusted_secret(const std::filesystem::path &path) {
  // A link is not followed: whoever could place one could point it at a file of their choosing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  struct stat status {};
  std::array<char, SECRET_BYTES * 2 + 2> text{};
  ssize_t size = -1;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
      (status.st_mode & 077) == 0)
    size = ::read(fd, text.data(), text.size());
  ::close(fd);
  if (size <= 0)
    return std::nullopt;
  std::string_view secret(text.data(), static_cast<std::size_t>(size));
  if (secret.ends_with('\n'))
    secret.remove_suffix(1);
  if (!is_secret(secret))
    return std::nullopt;
  return std::string(secret);
}

Result<std::string> random_secret() {
  std::array<unsigned char, SECRET_BYTES> bytes{};
  if (Status filled = fill_random(bytes); !filled.ok())
    return Error{"cannot make the window's secret: " + filled.error().message};
  static constexpr std::string_view HEX = "0123456789abcdef";
  std::string secret;
  for (const unsigned char byte : bytes) {
    secret += HEX[byte >> 4];
    secret += HEX[byte & 0x0f];
  }
  return secret;
}

} // namespace

Result<std::string> load_or_make_window_secret(const std::filesystem::path &path) {
  if (auto kept = trusted_secret(path))
    return *kept;
  auto secret = random_secret();
  if (!secret)
    return secret.error();
  const std::string content = *secret + "\n";
  // Made only where there is none: two daemons started at once for the first time both end up
  // with the one that was made first, which is the one the window reads.
  auto made = write_file_if_absent(path, content, FileAccess::OwnerOnly);
  if (!made)
    return Error{"cannot keep the window's secret: " + made.error().message};
  if (!*made) {
    if (auto kept = trusted_secret(path))
      return *kept;
    // Renamed over the untrusted one: a link is replaced, never followed.
    if (Status written = write_file_atomically(path, content, FileAccess::OwnerOnly); !written.ok())
      return Error{"cannot keep the window's secret: " + written.error().message};
  }
  if (auto kept = trusted_secret(path))
    return *kept;
  return Error{"cannot keep the window's secret: " + path.string() + " cannot be read back as written"};
}

} // namespace isoquad::daemon
