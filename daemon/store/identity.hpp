#pragma once

#include "common/result.hpp"

#include <span>
#include <string>

namespace isoquad::daemon {

/// A random UUID, version 4, lower-case hexadecimal with hyphens.
[[nodiscard]] std::string new_uuid_v4();

/// Fills `bytes` from the kernel's random source, for secrets; fails with the system's reason.
[[nodiscard]] Status fill_random(std::span<unsigned char> bytes);

/// The current time in ISO 8601, UTC, with milliseconds and a trailing "Z".
[[nodiscard]] std::string now_iso8601();

} // namespace isoquad::daemon
