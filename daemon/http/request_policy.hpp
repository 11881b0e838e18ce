#pragma once

// Who may talk to the daemon. Browsers send an Origin with cross-origin requests: only the
// app's own page and the development server are served. Tools without an Origin (curl,
// Companion) are served. The Host must name the loopback address and the daemon's port, so a
// web page that rebinds its own name to 127.0.0.1 cannot reach it either.

#include <optional>
#include <string_view>

namespace isoquad::daemon {

enum class OriginVerdict { NoOrigin, Allowed, Refused };

[[nodiscard]] OriginVerdict judge_origin(std::optional<std::string_view> origin);
[[nodiscard]] bool host_allowed(std::optional<std::string_view> host, int port);

inline constexpr std::string_view ALLOWED_METHODS = "GET, POST, PUT, DELETE, OPTIONS";
inline constexpr std::string_view ALLOWED_HEADERS = "content-type";

} // namespace isoquad::daemon
