#pragma once

// The secret that tells this user's window from any other program: the routes that decide who may
// reach the daemon (network control, access keys) answer only a request that carries it. It sits
// beside the settings in a file only the daemon's user may read; the shell reads it there and
// hands it to its page, and a process of another user cannot. Made at the daemon's first start
// and kept after, so that a daemon started again (an upgrade, a crash) keeps the window's.

#include "common/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace isoquad::daemon {

inline constexpr std::string_view WINDOW_SECRET_FILE = "window-secret";

/// The secret kept in `path`: 32 random bytes as 64 lower-case hexadecimal digits and a line
/// break. A missing file is made (mode 0600). One that is not a regular file of this user, that
/// another user could read, or that does not hold a secret, is replaced by a new one: a secret
/// others may have seen proves nothing. Fails with the reason when none can be kept.
[[nodiscard]] Result<std::string> load_or_make_window_secret(const std::filesystem::path &path);

} // namespace isoquad::daemon
