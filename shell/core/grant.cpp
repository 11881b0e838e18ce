/*
 * Admits or refuses a page's platform call by looking its command up in a fixed table and passing
 * the target to the check that the command's scope selects. File targets and the folders they are
 * held against go through the same link-resolving walk and are then compared component by
 * component. No state is kept here: scopes and run grants arrive as arguments, and folders are
 * resolved again on each check, so an answer reflects the links on disk at that moment. The
 * outcome is a Status; the files themselves are not opened.
 */
#include "shell/core/grant.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <system_error>

namespace isoquad::shell {

namespace {

using enum CommandScope;

// A name without a row is refused with the same text as a `Refused` row, so a new command stays
// shut until it gets a row with another scope. Lookup takes the first match: a second row with the
// same name would have no effect.
constexpr std::array PLATFORM_COMMANDS{
    PlatformCommand{"event.listen", None, ""},
    PlatformCommand{"event.unlisten", None, ""},
    PlatformCommand{"event.emit", None, ""},
    PlatformCommand{"event.emit_to", None, ""},
    PlatformCommand{"app.get_name", None, ""},
    PlatformCommand{"app.get_version", None, ""},
    PlatformCommand{"app.get_identifier", None, ""},
    PlatformCommand{"app.get_update_urls", None, ""},
    PlatformCommand{"daemon.get_window_secret", None, ""},
    PlatformCommand{"window.close", None, ""},
    PlatformCommand{"window.toggle_maximize", None, ""},
    PlatformCommand{"dialog.open", None, ""},
    PlatformCommand{"dialog.save", None, ""},
    PlatformCommand{"dialog.message", None, ""},
    PlatformCommand{"fs.exists", FileRead, "path"},
    PlatformCommand{"fs.read_dir", FileRead, "path"},
    PlatformCommand{"fs.read_file", FileRead, "path"},
    PlatformCommand{"fs.read_text_file", FileRead, "path"},
    PlatformCommand{"fs.read_text_file_lines", FileRead, "path"},
    PlatformCommand{"fs.write_text_file", FileWrite, "path"},
    PlatformCommand{"fs.mkdir", FileWrite, "path"},
    PlatformCommand{"http.fetch", UpdateFeedUrl, "url"},
    PlatformCommand{"http.fetch_cancel", None, ""},
    PlatformCommand{"opener.open_url", DownloadPageUrl, "url"},
    PlatformCommand{"process.spawn", Program, "program"},
    PlatformCommand{"window.set_position", Refused, ""},
    PlatformCommand{"window.set_size", Refused, ""},
    PlatformCommand{"window.set_title", Refused, ""},
    PlatformCommand{"window.hide", Refused, ""},
    PlatformCommand{"window.show", Refused, ""},
    PlatformCommand{"window.minimize", Refused, ""},
    PlatformCommand{"window.destroy", Refused, ""},
    PlatformCommand{"fs.remove", Refused, "path"},
    PlatformCommand{"fs.rename", Refused, "path"},
    PlatformCommand{"fs.copy_file", Refused, "path"},
    PlatformCommand{"fs.write_file", Refused, "path"},
    PlatformCommand{"fs.watch", Refused, "path"},
    PlatformCommand{"opener.open_path", Refused, "path"},
    PlatformCommand{"process.exit", Refused, ""},
};

std::string quoted(std::string_view text) { return "`" + std::string(text) + "`"; }

Status check_url(std::string_view command, std::string_view url, const std::string &allowed) {
  // Each scope names one address; nothing below or beside it, no pattern.
  if (url == allowed) {
    return Status::success();
  }
  return Status::failure("url " + quoted(url) + " is not allowed for " + quoted(command) +
                         " by the application's permissions");
}

// `normalised` must already be resolved, while the folders are resolved here: a data folder that
// is itself reached through a link would otherwise match none of its own files.
bool within_any(const std::filesystem::path &normalised, std::span<const std::filesystem::path> folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const std::filesystem::path &folder) {
    return path_is_within(normalised, normalise_path(folder));
  });
}

// Compares whole paths, so a listed folder does not open its contents. Empty entries are skipped
// because normalise_path("") yields the working directory, which would then count as listed.
bool is_listed(const std::filesystem::path &normalised, std::span<const std::string> recent_files) {
  return std::any_of(recent_files.begin(), recent_files.end(), [&](const std::string &entry) {
    return !entry.empty() && normalise_path(entry) == normalised;
  });
}

Status check_path(const PlatformCommand &command, std::string_view target, const GrantScopes &scopes,
                  const RunGrants &run_grants) {
  const auto refuse = [&] {
    return Status::failure("path " + quoted(target) + " is not allowed for " + quoted(command.name) +
                           " by the application's permissions");
  };
  // An empty target would resolve to the working directory. A NUL ends a path in the system's C
  // interfaces, so the file opened could differ from the one checked here.
  if (target.empty() || target.find('\0') != std::string_view::npos) {
    return refuse();
  }
  const std::filesystem::path normalised = normalise_path(std::filesystem::path(target));
  if (within_any(normalised, scopes.app_folders) || within_any(normalised, run_grants.picked_paths)) {
    return Status::success();
  }
  // Reached when neither folders nor picked paths match; a write to a listed file falls through to
  // the refusal.
  if (command.scope == FileRead && is_listed(normalised, run_grants.recent_files)) {
    return Status::success();
  }
  return refuse();
}

} // namespace

std::span<const PlatformCommand> platform_commands() { return PLATFORM_COMMANDS; }

std::optional<PlatformCommand> find_platform_command(std::string_view name) {
  const auto found = std::find_if(PLATFORM_COMMANDS.begin(), PLATFORM_COMMANDS.end(),
                                  [&](const PlatformCommand &command) { return command.name == name; });
  if (found == PLATFORM_COMMANDS.end()) {
    return std::nullopt;
  }
  return *found;
}

// Application folders play no part: a file there is readable, yet is refused here unless it was
// picked or is already listed.
Status check_recent_file(std::string_view path, const RunGrants &run_grants) {
  if (!path.empty() && path.find('\0') == std::string_view::npos) {
    const std::filesystem::path normalised = normalise_path(std::filesystem::path(path));
    // An unresolvable path comes back empty and would equal a listed entry that is just as
    // unresolvable, hence the test before the comparison.
    if (!normalised.empty() &&
        (within_any(normalised, run_grants.picked_paths) || is_listed(normalised, run_grants.recent_files))) {
      return Status::success();
    }
  }
  return Status::failure(
      "path " + quoted(path) +
      " cannot be added to the recent files: it was not chosen in a dialog during this run");
}

// `resolved` holds the part already walked and `pending` the components still to come. With
// /d/link pointing to ../o, the path /d/link/x reaches `link` with /d resolved; the queue becomes
// "..", "o", "x" and the result is /o/x.
std::filesystem::path normalise_path(const std::filesystem::path &path) {
  // Walked by hand rather than with weakly_canonical: a dangling link must be followed too, or a write
  // through "<data dir>/link" would create a file wherever the link points.
  constexpr int MAX_LINKS = 40;
  std::error_code error;
  std::filesystem::path absolute = path;
  if (!absolute.is_absolute()) {
    absolute = std::filesystem::current_path(error) / path;
    if (error) {
      return {};
    }
  }
  const std::filesystem::path relative = absolute.relative_path();
  std::deque<std::filesystem::path> pending(relative.begin(), relative.end());
  std::filesystem::path resolved = absolute.root_path();
  int links = 0;
  while (!pending.empty()) {
    std::filesystem::path part = std::move(pending.front());
    pending.pop_front();
    // A trailing separator yields an empty last component; dropping it makes "/a/b/" and "/a/b"
    // compare equal.
    if (part.empty() || part == ".") {
      continue;
    }
    // Applied after earlier links are resolved, so it climbs from a link's target and not from the
    // link's own folder. At the root it stays at the root.
    if (part == "..") {
      resolved = resolved.parent_path();
      continue;
    }
    std::filesystem::path candidate = resolved / part;
    const std::filesystem::file_status status = std::filesystem::symlink_status(candidate, error);
    // A component that does not exist is kept as a plain name, so a file about to be created still
    // gets a full path.
    if (error || !std::filesystem::is_symlink(status)) {
      resolved = std::move(candidate);
      continue;
    }
    // Counts links over the whole path; the 41st gives up, which is how a loop ends.
    if (++links > MAX_LINKS) {
      return {};
    }
    const std::filesystem::path target = std::filesystem::read_symlink(candidate, error);
    if (error) {
      return {};
    }
    // A relative target continues from the folder holding the link, which `resolved` still names,
    // as `candidate` was not taken over.
    if (target.is_absolute()) {
      resolved = target.root_path();
    }
    const std::filesystem::path target_parts = target.relative_path();
    // The target's parts go ahead of what is left of the path, so links inside the target are
    // followed too.
    pending.insert(pending.begin(), target_parts.begin(), target_parts.end());
  }
  return resolved;
}

bool path_is_within(const std::filesystem::path &path, const std::filesystem::path &folder) {
  if (path.empty() || folder.empty() || !path.is_absolute() || !folder.is_absolute()) {
    return false;
  }
  auto path_part = path.begin();
  for (auto folder_part = folder.begin(); folder_part != folder.end(); ++folder_part, ++path_part) {
    // A folder written with a trailing separator ends in an empty component; without this, "/a/b/"
    // would not contain "/a/b/c".
    if (folder_part->empty() && std::next(folder_part) == folder.end()) {
      return true;
    }
    if (path_part == path.end() || *path_part != *folder_part) {
      return false;
    }
  }
  return true;
}

// The name is checked first, then the window, the page's origin and last the target, so the
// refusal names the first of these that fails.
Status check_platform_call(const PlatformCall &call, const GrantScopes &scopes, const RunGrants &run_grants) {
  const std::optional<PlatformCommand> command = find_platform_command(call.command);
  if (!command || command->scope == Refused) {
    return Status::failure("command " + quoted(call.command) +
                           " is not allowed by the application's permissions");
  }
  if (call.window_label != MAIN_WINDOW_LABEL) {
    return Status::failure("command " + quoted(call.command) + " is not allowed for window " +
                           quoted(call.window_label));
  }
  if (call.origin != PageOrigin::Local) {
    return Status::failure("command " + quoted(call.command) + " is not allowed for a remote page");
  }
  switch (command->scope) {
  case None:
    return Status::success();
  case UpdateFeedUrl:
    return check_url(command->name, call.target, scopes.update_feed_url);
  case DownloadPageUrl:
    return check_url(command->name, call.target, scopes.download_page_url);
  case FileRead:
  case FileWrite:
    return check_path(*command, call.target, scopes, run_grants);
  case Program:
    return Status::failure("program " + quoted(call.target) +
                           " is not allowed to be started by the application's permissions");
  // Already answered above; the case keeps the switch complete without a default, and a value
  // outside the enum ends in the refusal below.
  case Refused:
    break;
  }
  return Status::failure("command " + quoted(call.command) +
                         " is not allowed by the application's permissions");
}

} // namespace isoquad::shell
