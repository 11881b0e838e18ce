#pragma once

// Who holds the daemon's port when the application starts. The daemon outlives the application by design,
// so after an upgrade the daemon of the previous version still holds the port and would serve the new
// page; the shell replaces it when it is plainly its own (the same user's isoquad-daemon), and leaves any
// other program alone.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace isoquad::shell {

inline constexpr int DEFAULT_DAEMON_PORT = 8090;
inline constexpr std::string_view DAEMON_PORT_VARIABLE = "ISOQUAD_DAEMON_PORT";

/// A process listening on a TCP port.
struct PortHolder {
  pid_t pid = 0;
  /// The target of /proc/<pid>/exe; ends in " (deleted)" when the file was replaced since it started.
  std::filesystem::path executable;
  uid_t uid = 0;

  bool operator==(const PortHolder &) const = default;
};

/// The process listening on `port` on any local address (IPv4 or IPv6), read from /proc; nothing when
/// no process of ours can be seen holding it (free, or held by a process whose descriptors we cannot read).
[[nodiscard]] std::optional<PortHolder> find_port_holder(int port);

/// True when the holder is an isoquad-daemon (also one whose file an upgrade has since replaced) run by
/// `own_uid`.
[[nodiscard]] bool is_own_daemon(const PortHolder &holder, uid_t own_uid);

/// Whether the daemon holding the port is to be replaced before the launch: only the user's own daemon,
/// and only when its status names another version than `own_version` (a daemon from before versions were
/// reported names none). `holder_version` is what its status answered; nothing when it gave no status.
[[nodiscard]] bool should_replace_daemon(const PortHolder &holder, uid_t own_uid,
                                         const std::optional<std::string> &holder_version,
                                         std::string_view own_version);

/// The version named by a daemon's status answer (an HTTP/1.1 response as it came off the socket), or
/// nothing for anything else: another status, no JSON body, or a status without a version.
[[nodiscard]] std::optional<std::string> version_from_status_response(std::string_view response);

/// The line the page shows when a program other than the user's own daemon holds the port.
[[nodiscard]] std::string port_taken_notice(const PortHolder &holder, int port);

/// Ends the process with SIGTERM, then SIGKILL if the port is not free after `grace`, and waits until the
/// port is free. Fails with a text naming the process and the port when it stays taken.
[[nodiscard]] Status stop_port_holder(const PortHolder &holder, int port, std::chrono::milliseconds grace);

} // namespace isoquad::shell
