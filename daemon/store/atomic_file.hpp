#pragma once

#include "common/result.hpp"
#include "model/records.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace isoquad::daemon {

/// Who may read a file the daemon writes: everyone (presets, settings), or only the user the
/// daemon runs as (what lets control surfaces and the window in).
enum class FileAccess { Everyone, OwnerOnly };

/// Replaces `path` with `content` so that a crash at any moment leaves either the old or the new
/// file, never a torn one: the bytes go to a temporary file beside it, are flushed to disk, the
/// temporary file is renamed over `path` and the directory entry is flushed too. Missing parent
/// directories are created first. The file is made with the access given (0644 or 0600, less
/// what the umask takes) from its first byte on.
[[nodiscard]] Status write_file_atomically(const std::filesystem::path &path, std::string_view content,
                                           FileAccess access = FileAccess::Everyone);

/// Writes `path` as write_file_atomically does, but only when there is no file of that name:
/// answers false, writing nothing, when there is one, even one made at the same moment by
/// another process.
[[nodiscard]] Result<bool> write_file_if_absent(const std::filesystem::path &path, std::string_view content,
                                                FileAccess access);

/// Reads a whole file. A missing file is an error whose `missing` flag is set, so callers can tell
/// "never written" from "unreadable".
struct FileContent {
  bool missing = false;
  std::string bytes;
};
[[nodiscard]] Result<FileContent> read_file(const std::filesystem::path &path);

/// Reads a JSON file written with write_file_atomically, first removing what an interrupted write
/// left beside it: nothing for a missing file, an error naming the file when it cannot be read or
/// is not JSON.
[[nodiscard]] Result<std::optional<Json>> read_json_file(const std::filesystem::path &path);

/// Removes temporary files that an interrupted write left beside `path`.
void remove_stale_temporaries(const std::filesystem::path &path);

} // namespace isoquad::daemon
