/*
 * Computes the per-user folders from an injected environment lookup and derives fixed file names
 * below the data directory. Resolving is pure path arithmetic that touches no disk;
 * create_data_dir is the one function here that writes, and it makes just the folder it is given.
 */
#include "shell/core/data_paths.hpp"

#include <optional>
#include <string>
#include <system_error>

namespace isoquad::shell {

namespace {

// An XDG variable counts only when it holds an absolute path; otherwise its default under $HOME applies.
std::optional<std::filesystem::path> base_folder(const EnvironmentLookup &lookup, const char *variable,
                                                 const std::filesystem::path &default_below_home) {
  if (const char *value = lookup(variable); value != nullptr) {
    const std::filesystem::path folder(value);
    if (folder.is_absolute()) {
      return folder;
    }
  }
  // Read only when the variable gave no usable folder, so HOME may be missing if all three XDG
  // variables are absolute.
  const char *home = lookup("HOME");
  if (home == nullptr || !std::filesystem::path(home).is_absolute()) {
    return std::nullopt;
  }
  return std::filesystem::path(home) / default_below_home;
}

} // namespace

DataPaths data_paths_for(const std::filesystem::path &data_dir) {
  return DataPaths{
      .data_dir = data_dir,
      .recent_files_store = data_dir / "recent-files.json",
      .settings_path = data_dir / "settings.json",
      .presets_dir = data_dir / "presets",
      .window_secret = data_dir / "window-secret",
  };
}

std::vector<std::filesystem::path> AppFolders::file_scope() const {
  return {config_dir, data_dir, cache_dir, log_dir};
}

Result<AppFolders> resolve_app_folders(std::string_view identifier, const EnvironmentLookup &lookup) {
  const auto data = base_folder(lookup, "XDG_DATA_HOME", ".local/share");
  const auto config = base_folder(lookup, "XDG_CONFIG_HOME", ".config");
  const auto cache = base_folder(lookup, "XDG_CACHE_HOME", ".cache");
  // One unresolved base fails the whole call: XDG_DATA_HOME=/d without HOME is not enough, as
  // config and cache have no base.
  if (!data || !config || !cache) {
    return Result<AppFolders>::failure(
        "cannot resolve the application's data directory: HOME is not set to an absolute path");
  }
  AppFolders folders;
  // The identifier must be a relative name, since joining an absolute path would discard the base.
  folders.data_dir = *data / identifier;
  folders.config_dir = *config / identifier;
  folders.cache_dir = *cache / identifier;
  folders.log_dir = folders.data_dir / "logs";
  return folders;
}

Status create_data_dir(const std::filesystem::path &data_dir) {
  std::error_code error;
  std::filesystem::create_directories(data_dir, error);
  // The error code decides, because create_directories also returns false for a folder that
  // already exists.
  if (error) {
    return Status::failure("cannot create the data directory " + data_dir.string() + ": " + error.message());
  }
  return Status::success();
}

} // namespace isoquad::shell
