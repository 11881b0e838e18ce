#pragma once

#include <string>

namespace isoquad::daemon {

/// A random UUID, version 4, lower-case hexadecimal with hyphens.
[[nodiscard]] std::string new_uuid_v4();

/// The current time in ISO 8601, UTC, with milliseconds and a trailing "Z".
[[nodiscard]] std::string now_iso8601();

} // namespace isoquad::daemon
