#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace isoquad::shell {

/// What a platform command touches, and so which scope the grant checks it against.
enum class CommandScope {
  /// No URL or path: admitted for the main window's local page as it is.
  None,
  /// The HTTP client: the request URL must equal the update feed address.
  UpdateFeedUrl,
  /// The URL opener: the URL must equal the download page address.
  DownloadPageUrl,
  /// Read access: the application folders, paths picked in a dialog during this run, listed recent files.
  FileRead,
  /// Write access: the application folders and paths picked in a dialog during this run.
  FileWrite,
  /// Process start: its scope is empty, so every program is refused.
  Program,
  /// Not in the grant at all: every call is refused.
  Refused,
};

/// One platform command of the page bridge. `target_argument` names the key of the call's argument
/// object that holds the URL, path or program the scope is checked against (empty for none).
struct PlatformCommand {
  std::string_view name;
  CommandScope scope;
  std::string_view target_argument;
};

/// Every platform command the bridge knows, granted or not, so that refusals are real:
///
/// granted, no scope:   event.listen, event.unlisten, event.emit, event.emit_to, app.get_name,
///                      app.get_version, app.get_identifier, app.get_update_urls,
///                      daemon.get_window_secret, window.close, window.toggle_maximize, dialog.open,
///                      dialog.save, dialog.message, http.fetch_cancel
/// granted, URL scope:  http.fetch (args.url), opener.open_url (args.url)
/// granted, file scope: fs.exists, fs.read_dir, fs.read_file, fs.read_text_file,
///                      fs.read_text_file_lines (read, args.path); fs.write_text_file, fs.mkdir (write,
///                      args.path)
/// empty scope:         process.spawn (args.program)
/// refused:             window.set_position, window.set_size, window.set_title, window.hide, window.show,
///                      window.minimize, window.destroy, fs.remove, fs.rename, fs.copy_file,
///                      fs.write_file, fs.watch, opener.open_path, process.exit
///
/// The five application commands are not platform commands (see commands.hpp) and skip the grant.
std::span<const PlatformCommand> platform_commands();

/// The platform command of that exact name, or nothing for a name the bridge does not know.
std::optional<PlatformCommand> find_platform_command(std::string_view name);

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

enum class PageOrigin {
  /// A page served by the shell itself from its own scheme.
  Local,
  Remote,
};

/// The scopes fixed for the run: the two URLs and the application folders (configuration, data, local
/// data, cache and logs, each named after the identifier). Folders and their contents are in scope.
struct GrantScopes {
  std::string update_feed_url;
  std::string download_page_url;
  std::vector<std::filesystem::path> app_folders;
};

/// One call from the page to a platform command.
struct PlatformCall {
  std::string_view command;
  std::string_view window_label;
  PageOrigin origin = PageOrigin::Local;
  /// The URL, path or program named by the call's `target_argument`; empty when the command has none.
  std::string_view target;
};

/// What the run has admitted beyond the application folders.
struct RunGrants {
  /// Files and folders picked in a native open or save dialog during this run (folders with contents).
  std::span<const std::filesystem::path> picked_paths;
  /// The recent-files list: each path is readable, not writable.
  std::span<const std::string> recent_files;
};

/// Decides whether the page may make `call`. A refusal's text names the refused command, window, URL,
/// program or path. Paths are compared after normalisation ("." and ".." components, repeated separators,
/// and symbolic links of the part that exists), so a path cannot leave a folder through ".." or a link.
/// Relative paths are resolved against the working directory, as the file operation itself would.
[[nodiscard]] Status check_platform_call(const PlatformCall &call, const GrantScopes &scopes,
                                         const RunGrants &run_grants);

/// Whether the page may add `path` to the recent-files list, whose entries every later run may read: only
/// a path picked in a dialog during this run (a picked folder's contents included), or one that is already
/// listed. A refusal's text names the path.
[[nodiscard]] Status check_recent_file(std::string_view path, const RunGrants &run_grants);

/// The form used for comparing paths: absolute, without "." and ".." components or repeated separators,
/// with every symbolic link resolved (dangling ones too). Relative paths are taken from the working
/// directory. Empty when the path cannot be resolved (a link loop, an unreadable link); an empty path is
/// within no folder.
std::filesystem::path normalise_path(const std::filesystem::path &path);

/// True when `path` is `folder` or lies below it; both must already be normalised.
bool path_is_within(const std::filesystem::path &path, const std::filesystem::path &folder);

} // namespace isoquad::shell
