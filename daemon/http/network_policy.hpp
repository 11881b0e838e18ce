#pragma once

// What control surfaces on other computers may ask over the network listener: the control routes
// only (status, Companion status, the preset list, recalls of stored presets, the event stream),
// never the editing, settings, connection, capture or key routes. And where their key is: the
// `Authorization: Bearer KEY` header, or a `key` query parameter for clients that cannot set
// headers. Pure: method, path and header values in, verdicts out.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace isoquad::daemon {

[[nodiscard]] bool is_control_route(std::string_view method, std::string_view path);

/// The key a request presents: the one Authorization header's Bearer credentials, else the
/// query's key. None when neither is given, or when several Authorization headers are.
[[nodiscard]] std::optional<std::string> presented_key(std::span<const std::string> authorization,
                                                       std::optional<std::string> query_key);

} // namespace isoquad::daemon
