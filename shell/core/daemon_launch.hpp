#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace isoquad::shell {

inline constexpr std::string_view DAEMON_EXECUTABLE_NAME = "isoquad-daemon";
inline constexpr std::string_view DAEMON_DATA_DIR_VARIABLE = "ISOQUAD_DATA_DIR";
inline constexpr std::string_view DAEMON_SETTINGS_PATH_VARIABLE = "ISOQUAD_SETTINGS_PATH";

/// The daemon's environment: `current` ("NAME=value" strings) without any ISOQUAD_DATA_DIR or
/// ISOQUAD_SETTINGS_PATH, followed by those two set to the given paths.
std::vector<std::string> daemon_environment(std::span<const std::string> current,
                                            const std::filesystem::path &presets_dir,
                                            const std::filesystem::path &settings_path);

/// Starts `isoquad-daemon` from `executable_dir` (the directory of the application's own executable; no
/// search path) with no arguments and the environment above. Standard input is closed at once; standard
/// output and error are read and dropped by detached threads; a detached thread reaps the process. No
/// handle is kept and the daemon is never stopped. A missing or non-executable file fails with the
/// system's text before anything is started.
[[nodiscard]] Status launch_daemon(const std::filesystem::path &executable_dir,
                                   const std::filesystem::path &presets_dir,
                                   const std::filesystem::path &settings_path);

} // namespace isoquad::shell
