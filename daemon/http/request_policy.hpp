#pragma once

// Who may talk to the daemon, and what a request may carry. Browsers send an Origin with
// cross-origin requests: only the app's own page is served, and the development server's
// page only when the daemon was started for development. Tools without an Origin (curl,
// Companion) are served. The Host must name the loopback address and the daemon's port, so a
// web page that rebinds its own name to 127.0.0.1 cannot reach it either. A body is judged
// from the request's head, before any of it is read.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace isoquad::daemon {

enum class OriginVerdict { NoOrigin, Allowed, Refused };
/// The browser origins served: the app's page only, or also the development server's.
enum class AdmittedOrigins { App, AppAndDevelopment };

inline constexpr std::string_view APP_ORIGIN = "isoquad://localhost";

[[nodiscard]] OriginVerdict judge_origin(std::optional<std::string_view> origin, AdmittedOrigins admitted);
[[nodiscard]] bool host_allowed(std::optional<std::string_view> host, int port);

/// Why a request is answered without reading its body: the status and the error text.
struct BodyRefusal {
  int status = 0;
  std::string message;
};
/// The number of body bytes to read (0 for a request with neither header), or the refusal.
using BodyVerdict = std::variant<std::size_t, BodyRefusal>;

/// Judges the body from the request's Transfer-Encoding and every Content-Length it sent. A
/// length is the only framing accepted: a streamed body could not be held to `limit` before it
/// is read.
[[nodiscard]] BodyVerdict judge_body(std::optional<std::string_view> transfer_encoding,
                                     std::span<const std::string_view> content_lengths, std::size_t limit);

inline constexpr std::string_view ALLOWED_METHODS = "GET, POST, PUT, DELETE, OPTIONS";
inline constexpr std::string_view ALLOWED_HEADERS = "content-type";

} // namespace isoquad::daemon
