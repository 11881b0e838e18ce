#pragma once

// Text for the daemon's log, which a person reads in a terminal or a journal: one entry, one
// line, whatever the text holds. Much of what the daemon logs comes from its peers (OSC
// addresses and preset names, hosts and texts from HTTP clients, a switcher's errors), and a
// line break there would forge a second entry, a terminal escape would rewrite the screen. Pure:
// text in, text out.

#include <string>
#include <string_view>

namespace isoquad::core {

/// `text` with every control character (C0, DEL and the C1 range U+0080 to U+009F) and every
/// byte that is not part of well-formed UTF-8 written as \xNN (each byte of it), and the
/// backslash as \\, so that an escape in the log always means the byte. Other text, non-ASCII
/// letters included, is kept as it is.
[[nodiscard]] std::string escaped_for_log(std::string_view text);

/// One entry of the daemon's log: "isoquad-daemon: ", the escaped message and a line break.
[[nodiscard]] std::string log_line(std::string_view message);

} // namespace isoquad::core
