#pragma once

// Checks of the identifiers and addresses the daemon is given as text: preset ids (before they
// name a file) and switcher addresses (before a connect). Text in, a verdict out.

#include "common/result.hpp"
#include "model/records.hpp"

#include <string>
#include <string_view>

namespace isoquad::daemon {

/// Whether text has the 8-4-4-4-12 hexadecimal form of a UUID. Ids from the URL are checked
/// with this before they are looked up.
[[nodiscard]] bool is_uuid(std::string_view text);
/// An IPv4 address in dotted decimal or a host name of letters, digits and hyphens.
[[nodiscard]] bool is_valid_host(std::string_view text);
/// "mock" (in any case) or a valid host, optionally followed by ":" and a port from 1 to 65535.
[[nodiscard]] Result<SwitcherAddress> parse_switcher_address(std::string_view text);
[[nodiscard]] std::string trim(std::string_view text);

} // namespace isoquad::daemon
