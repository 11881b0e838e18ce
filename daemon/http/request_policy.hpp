#pragma once

// Who may talk to the daemon, and what a request may carry. Browsers send an Origin with
// cross-origin requests: only the app's own page is served, and the development server's
// page only when the daemon was started for development. Tools without an Origin (curl,
// Companion) are served. The Host must name the loopback address and the daemon's port, so a
// web page that rebinds its own name to 127.0.0.1 cannot reach it either. A body is judged
// from the request's head, before any of it is read. Every header judged here is read from the
// head's bytes as the client sent them: the HTTP library percent-decodes header values, and a
// check that passed "isoquad%3A%2F%2Flocalhost" or a length "%32" would rest on that quirk.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

/// The header in which the window sends its secret (store/window_secret.hpp) to the routes that
/// decide who may reach the daemon: network control and the access keys.
inline constexpr const char *WINDOW_SECRET_HEADER = "Isoquad-Window-Secret";

/// The headers the policy judges, each value as sent (without the blanks around it), in the order
/// sent; a header the client repeated appears once per line.
struct PolicyHeaders {
  std::vector<std::string> host;
  std::vector<std::string> origin;
  std::vector<std::string> content_length;
  std::vector<std::string> transfer_encoding;
  /// The window's secret (WINDOW_SECRET_HEADER), for the routes that want it.
  std::vector<std::string> window_secret{};
};

/// Reads the policy's headers from a request's head: the request line, the header lines and the
/// blank line that ends them. Names are matched without regard to case; lines without a colon
/// are skipped (the HTTP library refuses such a head on its own).
[[nodiscard]] PolicyHeaders policy_headers(std::string_view head);

/// Whether two header names or scheme words are the same, ignoring the case of ASCII letters.
[[nodiscard]] bool equal_ignoring_case(std::string_view text, std::string_view wanted);

/// judge_body on the headers as sent; a repeated Transfer-Encoding is refused like one.
[[nodiscard]] BodyVerdict judge_body_of(const PolicyHeaders &headers, std::size_t limit);

/// What the policy decides about a request from its head alone.
struct HeadVerdict {
  /// Why the request is answered without being routed: its status and error text.
  std::optional<BodyRefusal> refusal;
  /// The origin to name in the CORS headers of the answer, when the request had an admitted one.
  std::optional<std::string> cors_origin;
};

/// Judges Host, Origin and the body's framing, in that order. A repeated Host, Origin or
/// Content-Length is refused (400): which of two the library would have used is its own choice,
/// and the policy must judge the one that counts. An Origin that is present but empty is refused
/// like a foreign one.
[[nodiscard]] HeadVerdict judge_head(const PolicyHeaders &headers, int port, AdmittedOrigins admitted,
                                     std::size_t body_limit);

/// Whether a request proves that it comes from this user's window: it sent the secret header
/// once, holding exactly `secret`, compared in a time that does not depend on where they differ.
/// An Origin proves nothing here: any program can send the app's.
[[nodiscard]] bool proves_window(std::span<const std::string> presented, std::string_view secret);

inline constexpr std::string_view ALLOWED_METHODS = "GET, POST, PUT, DELETE, OPTIONS";
inline constexpr std::string_view ALLOWED_HEADERS = "content-type, isoquad-window-secret";

} // namespace isoquad::daemon
