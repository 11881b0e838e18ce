/*
 * Replaces or creates whole files so that readers find complete content under the final name, and
 * reads them back. Both writers share write_temporary, which puts flushed content beside the
 * target; they differ in how they give it the final name, by rename to overwrite or by hard link
 * to refuse a taken name. Each then flushes the directory, which holds the name itself. System
 * errors are turned into messages that name the action and the path.
 */
#include "store/atomic_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace isoquad::daemon {
namespace {

constexpr std::string_view TEMPORARY_MARKER = ".tmp-";

std::string errno_text(int error) { return std::strerror(error); }

Error io_error(std::string_view action, const std::filesystem::path &path, int error) {
  return Error{std::string(action) + " " + path.string() + ": " + errno_text(error)};
}

// write may take fewer bytes than offered, so the loop moves on by what was taken: of 10,000 bytes
// with 4,096 written, 5,904 are left. A call interrupted by a signal is repeated with the same
// bytes.
Status write_all(int fd, std::string_view content, const std::filesystem::path &path) {
  const char *data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return io_error("cannot write", path, errno);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return Status::success();
}

Status sync_directory(const std::filesystem::path &directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return io_error("cannot open directory", directory, errno);
  const int result = ::fsync(fd);
  // errno is saved because close may overwrite it before the message is made.
  const int error = errno;
  ::close(fd);
  if (result != 0)
    return io_error("cannot flush directory", directory, error);
  return Status::success();
}

// Writes `content` to a new temporary file beside `path`, flushed to disk; answers its name.
Result<std::filesystem::path> write_temporary(const std::filesystem::path &path, std::string_view content,
                                              FileAccess access) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec)
    return Error{"cannot create directory " + directory.string() + ": " + ec.message()};

  // The process id and the counter keep writers apart, in other processes and in other threads:
  // settings.json may become settings.json.tmp-812-0. Staying in the same directory keeps it on
  // one file system, which rename and link both need.
  const std::filesystem::path temporary = path.string() + std::string(TEMPORARY_MARKER) +
                                          std::to_string(::getpid()) + "-" +
                                          std::to_string(counter.fetch_add(1));
  const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0644;
  // O_EXCL refuses an existing name instead of writing into it, and the mode applies from
  // creation, so the content is at no time open to more users than intended.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0)
    return io_error("cannot create", temporary, errno);

  Status failure = write_all(fd, content, temporary);
  // The flush must come before the caller's rename or link; otherwise a crash could leave the
  // final name pointing at content that never reached the disk.
  if (failure.ok() && ::fsync(fd) != 0)
    failure = io_error("cannot flush", temporary, errno);
  // close stands first in the condition so that the descriptor is released even after a failed
  // write, while the earlier failure remains the one reported.
  if (::close(fd) != 0 && failure.ok())
    failure = io_error("cannot close", temporary, errno);
  if (!failure.ok()) {
    ::unlink(temporary.c_str());
    return failure.error();
  }
  return temporary;
}

} // namespace

Status write_file_atomically(const std::filesystem::path &path, std::string_view content, FileAccess access) {
  auto temporary = write_temporary(path, content, access);
  if (!temporary)
    return temporary.error();
  if (::rename(temporary->c_str(), path.c_str()) != 0) {
    const Error failure = io_error("cannot replace", path, errno);
    ::unlink(temporary->c_str());
    return failure;
  }
  // An error from here on means the new file is already in place but its directory entry may not
  // survive a crash.
  return sync_directory(path.has_parent_path() ? path.parent_path() : ".");
}

Result<bool> write_file_if_absent(const std::filesystem::path &path, std::string_view content,
                                  FileAccess access) {
  auto temporary = write_temporary(path, content, access);
  if (!temporary)
    return temporary.error();
  // A link, unlike a rename, fails when the name is taken.
  const int linked = ::link(temporary->c_str(), path.c_str());
  // Saved before unlink can change errno. The temporary name goes in either case; after a
  // successful link the content lives on under `path`.
  const int error = errno;
  ::unlink(temporary->c_str());
  if (linked != 0 && error == EEXIST)
    return false;
  if (linked != 0)
    return io_error("cannot create", path, error);
  if (Status synced = sync_directory(path.has_parent_path() ? path.parent_path() : "."); !synced.ok())
    return synced.error();
  return true;
}

Result<std::optional<Json>> read_json_file(const std::filesystem::path &path) {
  if (path.has_parent_path() && std::filesystem::exists(path.parent_path()))
    remove_stale_temporaries(path);
  auto content = read_file(path);
  if (!content)
    return content.error();
  // No file answers an empty optional, which callers can tell apart from an error.
  if (content->missing)
    return std::optional<Json>{};
  try {
    return std::optional<Json>{Json::parse(content->bytes)};
  } catch (const Json::exception &error) {
    return Error{path.string() + " is not valid JSON (" + error.what() + ")"};
  }
}

Result<FileContent> read_file(const std::filesystem::path &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is a successful answer with `missing` set; other failures to open are errors.
    if (errno == ENOENT)
      return FileContent{true, {}};
    return io_error("cannot open", path, errno);
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR)
        continue;
      const int error = errno;
      ::close(fd);
      return io_error("cannot read", path, error);
    }
    // A count of 0 is the end of the file; a short read is not, so reading goes on after one.
    if (count == 0)
      break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return FileContent{false, std::move(bytes)};
}

void remove_stale_temporaries(const std::filesystem::path &path) {
  std::error_code ec;
  const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
  // For settings.json the prefix is "settings.json.tmp-", which matches the names write_temporary
  // makes but not the file itself.
  const std::string prefix = path.filename().string() + std::string(TEMPORARY_MARKER);
  for (const auto &entry : std::filesystem::directory_iterator(directory, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix))
      std::filesystem::remove(entry.path(), ec);
  }
}

} // namespace isoquad::daemon
