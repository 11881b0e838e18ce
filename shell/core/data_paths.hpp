#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace isoquad::shell {

/// The paths the start-up hook derives from the data directory.
struct DataPaths {
  std::filesystem::path data_dir;
  /// data directory / "recent-files.json"
  std::filesystem::path recent_files_store;
  /// data directory / "settings.json"; handed to the daemon, never touched by the shell.
  std::filesystem::path settings_path;
  /// data directory / "presets"; handed to the daemon, never created by the shell.
  std::filesystem::path presets_dir;
  /// data directory / "window-secret": made by the daemon beside its settings, read by the shell
  /// for its page (window_secret.hpp), never written by it.
  std::filesystem::path window_secret;
};

DataPaths data_paths_for(const std::filesystem::path &data_dir);

/// Reads one environment variable; answers nullptr when it is unset. `std::getenv` in the application.
using EnvironmentLookup = std::function<const char *(const char *name)>;

/// The application's per-user folders, each named after the identifier, following the XDG base
/// directory rules (an unset, empty or relative XDG variable falls back to its default under $HOME).
struct AppFolders {
  /// $XDG_DATA_HOME/<identifier>, default ~/.local/share/<identifier>; also the "local data" folder.
  std::filesystem::path data_dir;
  /// $XDG_CONFIG_HOME/<identifier>, default ~/.config/<identifier>.
  std::filesystem::path config_dir;
  /// $XDG_CACHE_HOME/<identifier>, default ~/.cache/<identifier>.
  std::filesystem::path cache_dir;
  /// data directory / "logs".
  std::filesystem::path log_dir;

  /// The folders of the grant's file scope.
  std::vector<std::filesystem::path> file_scope() const;
};

/// Resolves the folders for `identifier`. Fails when neither the XDG variable nor HOME gives an absolute
/// base.
Result<AppFolders> resolve_app_folders(std::string_view identifier, const EnvironmentLookup &lookup);

/// Creates the data directory with every missing parent; an existing directory is fine.
Status create_data_dir(const std::filesystem::path &data_dir);

} // namespace isoquad::shell
