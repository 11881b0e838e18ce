/*
 * Reads and replaces whole text files through POSIX calls, reporting failures as results that
 * carry a message. Both directions hold their descriptors in a small owner that closes them on
 * every return path. A write goes through a temporary file in a fixed order: permissions,
 * contents, flush, close, rename, then a flush of the folder.
 */
#include "shell/gtk/text_files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

namespace isoquad::shell::gtk {

namespace {

std::string system_error(std::string_view action, const std::filesystem::path &path, int error) {
  return std::string(action) + " " + path.string() + ": " + std::strerror(error);
}

// Sole owner of a descriptor; copying is barred because two owners would close the same number
// twice. A negative value means the open failed and there is nothing to close.
class FileDescriptor {
public:
  explicit FileDescriptor(int descriptor) : m_descriptor(descriptor) {}
  FileDescriptor(const FileDescriptor &) = delete;
  FileDescriptor &operator=(const FileDescriptor &) = delete;
  ~FileDescriptor() {
    if (m_descriptor >= 0) {
      ::close(m_descriptor);
    }
  }
  int get() const { return m_descriptor; }
  /// Closes now so that the caller sees the error of the close itself.
  int close() {
    const int status = ::close(m_descriptor);
    // Cleared even when the close failed, so the destructor cannot close a number that may since
    // belong to another file.
    m_descriptor = -1;
    return status;
  }

private:
  int m_descriptor;
};

} // namespace

Result<std::string> read_text_file(const std::filesystem::path &path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return Result<std::string>::failure(system_error("cannot read", path, errno));
  }
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Result<std::string>::failure(system_error("cannot read", path, errno));
    }
    if (count == 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(count));
  }
  // Checked only once the file is complete, since a character may straddle two reads. A zero byte
  // also fails here, while an empty file passes.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return Result<std::string>::failure("cannot read " + path.string() + ": the file is not UTF-8 text");
  }
  return text;
}

Status write_text_file_atomically(const std::filesystem::path &path, std::string_view contents) {
  // A bare name such as "show.txt" has no parent, so the current folder is used. Staying in the
  // target's folder keeps the rename within one directory.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkostemp replaces the X's in place, so `temporary` then holds the real name that the unlink
  // and rename need.
  FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) {
    return Status::failure(system_error("cannot write", path, errno));
  }
  // Takes the error by value, so the unlink cannot overwrite errno before the message is built.
  const auto fail = [&](int error) {
    ::unlink(temporary.c_str());
    return Status::failure(system_error("cannot write", path, error));
  };
  // A replaced file keeps its permissions; a new one gets the usual 0666 less the umask, not
  // mkstemp's 0600.
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    ::fchmod(file.get(), existing.st_mode & 07777);
  } else {
    // The umask can only be read by setting it, so it is put back at once. A mask of 022 gives
    // 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(file.get(), 0666 & ~mask);
  }
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t count = ::write(file.get(), contents.data() + written, contents.size() - written);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(errno);
    }
    // A write may take only part: if 4 of 10 bytes went out, the next pass sends 6 from offset 4.
    written += static_cast<std::size_t>(count);
  }
  // Flushed before the rename, or a crash could leave the new name on incomplete contents.
  if (::fsync(file.get()) != 0) {
    return fail(errno);
  }
  if (file.close() != 0) {
    return fail(errno);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    return fail(errno);
  }
  // The rename itself is only durable once the folder's entry is on disk.
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) {
    ::fsync(directory.get());
  }
  return Status::success();
}

} // namespace isoquad::shell::gtk
