#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/application.hpp"
#include "shell/core/close_state.hpp"
#include "shell/core/grant.hpp"
#include "shell/core/recent_files.hpp"

namespace isoquad::shell {

/// The application's own commands. They are open to the main window's local page without the grant.
inline constexpr std::string_view COMMAND_GET_MOST_RECENT_FILE = "get_most_recent_file";
inline constexpr std::string_view COMMAND_RECORD_RECENT_FILE = "record_recent_file";
inline constexpr std::string_view COMMAND_APPROVE_CLOSE = "approve_close";
inline constexpr std::string_view COMMAND_APPROVE_QUIT = "approve_quit";
inline constexpr std::string_view COMMAND_GET_APP_VERSION = "get_app_version";
/// What the start-up found on the daemon's port when another program holds it; null otherwise.
inline constexpr std::string_view COMMAND_GET_DAEMON_PORT_NOTICE = "get_daemon_port_notice";

/// True for exactly the names above (case-sensitive).
bool is_app_command(std::string_view name);

/// The shell's side of the five commands; supplied by the shell, never by the page.
struct CommandContext {
  Application &application;
  CloseState &close_state;
  RecentFilesState &recent_files;
  /// Where the calling page came from: a page the window was sent to gets no answer but a refusal.
  PageOrigin origin = PageOrigin::Local;
  /// Paths picked in the native dialogs during this run: the only new entries the recent list takes.
  std::span<const std::filesystem::path> picked_paths;
  /// Set at start-up when another program holds the daemon's port; empty when nothing is to be said.
  std::string_view daemon_port_notice;
};

enum class ReplyKind { Success, Error };

/// A command's answer: on success any JSON value (null for "nothing"), on error a JSON string.
struct CommandReply {
  ReplyKind kind = ReplyKind::Success;
  nlohmann::json value;

  bool operator==(const CommandReply &) const = default;
};

/// Dispatches one of the commands on its exact name with the page's argument object. Declines
/// (answers nothing) for any other name, so that the bridge answers it as an unknown command. Never throws.
std::optional<CommandReply> handle_command(std::string_view name, const nlohmann::json &args,
                                           CommandContext &context);

} // namespace isoquad::shell
