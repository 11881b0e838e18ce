#pragma once

// A request as its bytes arrive, before any thread serves it: where its head ends, how long its
// body is, and what its head says, read from the bytes as the client sent them. The connection
// loop frames every request with this, so that only a complete request reaches a thread, and the
// network listener's gate reads the key from it before anything else answers. The head ends
// where the HTTP library that routes the request would end it (the first empty line ending in
// CRLF after the request line), so both read the same bytes as the head and the same as the body.
// Pure: bytes in, values out.

#include "http/request_policy.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace isoquad::daemon {

struct HeadLine {
  std::string_view name;
  /// Without the blanks around it; percent escapes and all as sent.
  std::string_view value;
};

/// A head's request line and header lines, as views into the head's bytes.
struct RequestHead {
  std::string_view method;
  std::string_view target;
  std::string_view version;
  std::vector<HeadLine> headers;

  /// Every value of header `name` (its case ignored), in the order sent.
  [[nodiscard]] std::vector<std::string_view> values(std::string_view name) const;
  /// The target's path, without its query.
  [[nodiscard]] std::string_view path() const;
};

/// Reads a complete head (request line, header lines, blank line). A line without a colon is
/// skipped; a missing part of the request line is empty.
[[nodiscard]] RequestHead parse_head(std::string_view head);

/// The value of query parameter `name` in `target`, percent-decoded once ("+" as a blank, as a
/// form sends it); none when the target has no such parameter.
[[nodiscard]] std::optional<std::string> query_value(std::string_view target, std::string_view name);

/// The policy's headers from a parsed head.
[[nodiscard]] PolicyHeaders policy_headers_of(const RequestHead &head);

/// How far a request has arrived.
struct Framing {
  enum class State {
    /// More bytes are needed (the head or the body is not complete).
    Incomplete,
    /// The head and its whole body are here: `head_length + body_length` bytes.
    Complete,
    /// The request is answered with `refusal` and never served: its head is too large, or its
    /// body's framing is refused. No byte after the head is read as a request.
    Refused,
  };
  State state = State::Incomplete;
  /// Bytes of the head, blank line included; 0 while the head is not complete.
  std::size_t head_length = 0;
  /// Bytes of the body, known once the head is.
  std::size_t body_length = 0;
  /// The head asks to be told to send its body ("Expect: 100-continue").
  bool expects_continue = false;
  std::optional<BodyRefusal> refusal;
};

/// Frames the request that starts at the beginning of `received`. `scanned` is how many of its
/// bytes an earlier call already looked at without finding the head's end (0 once it found it),
/// so that a head that arrives a byte at a time is not searched from its start each time.
[[nodiscard]] Framing frame_request(std::string_view received, std::size_t head_limit, std::size_t body_limit,
                                    std::size_t scanned = 0);

} // namespace isoquad::daemon
