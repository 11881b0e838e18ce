#pragma once

#include <optional>
#include <string>

namespace isoquad::shell::gtk {

/// Asks whatever listens on 127.0.0.1:`port` for the daemon's status and answers the version it names;
/// nothing when it does not answer as the daemon does within about a second.
std::optional<std::string> probe_daemon_version(int port);

} // namespace isoquad::shell::gtk
