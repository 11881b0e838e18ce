#pragma once

#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace isoquad::shell {

/// The daemon's window secret, which the page sends to the daemon's network-control and access-key
/// routes to prove that it is this user's window. The daemon keeps it beside its settings in a
/// file only its user may read (the daemon's store/window_secret.hpp); the shell reads it each time
/// the page asks (daemon.get_window_secret), which the page does only when it first needs it.
///
/// The file is trusted only as the daemon makes it: this user's regular file (a link is not
/// followed), readable by no one else, holding 64 lower-case hexadecimal digits and an optional
/// line break. Anything else fails with a text that names the file and the cause.
[[nodiscard]] Result<std::string> read_window_secret(const std::filesystem::path &path);

} // namespace isoquad::shell
