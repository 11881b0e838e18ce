#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/core/application.hpp"

namespace isoquad::shell {

inline constexpr std::size_t RECENT_FILES_LIMIT = 10;

/// The recent show paths, newest first, each exactly as the page passed it, guarded by one mutex, and
/// the store they are saved to.
class RecentFilesState {
public:
  RecentFilesState(std::filesystem::path store_path, std::vector<std::string> entries);

  const std::filesystem::path &store_path() const { return m_store_path; }
  /// A copy of the list, for the grant's read access to listed files.
  std::vector<std::string> entries() const;
  /// A copy of one entry, or nothing when the index is past the end.
  std::optional<std::string> entry(std::uint64_t index) const;

private:
  friend Status record_recent_file(MenuInstaller &installer, RecentFilesState &state, std::string_view path);
  friend std::optional<std::string> get_most_recent_file(const RecentFilesState &state);

  std::filesystem::path m_store_path;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_entries;
};

/// Reads the list from the store. Never fails: a missing, unreadable or malformed store (not UTF-8, not a
/// JSON array of strings) gives the empty list. The list is taken as stored (duplicates, any length).
std::vector<std::string> load_recent_files(const std::filesystem::path &store_path);

/// The store's exact bytes: "[", one entry a line indented by two spaces, "]" with no final line break;
/// "[]" for the empty list. Only the quotation mark, the backslash and control characters are escaped.
std::string serialise_recent_files(std::span<const std::string> entries);

/// Moves or adds `path` to the front, keeps at most RECENT_FILES_LIMIT entries, rewrites the store in
/// place and installs a menu rebuilt from the new list, all under the lock. A failed write answers the
/// operating system's text and leaves the list changed but the menu untouched; a failed installation
/// answers the installer's text.
Status record_recent_file(MenuInstaller &installer, RecentFilesState &state, std::string_view path);

/// The newest entry that names an existing regular file (links followed), or nothing.
std::optional<std::string> get_most_recent_file(const RecentFilesState &state);

} // namespace isoquad::shell
