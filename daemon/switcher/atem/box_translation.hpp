#pragma once

// Between the switcher's records and the daemon's: SuperSource boxes and the names the switcher
// sends. Pure; the backend calls these under its lock.

#include "common/result.hpp"
#include "core/atem/commands.hpp"
#include "core/layout.hpp"

#include <cstdint>
#include <limits>
#include <string>

namespace isoquad::daemon {

/// Whether `value` fits the switcher's field type T.
template <typename T> bool fits(int value) {
  return value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max();
}

/// Names come from the switcher as bytes; JSON needs valid UTF-8, so anything that is not becomes "?".
[[nodiscard]] std::string printable(const std::string &text);
/// The box as the switcher reports it; crops that are switched off do not show.
[[nodiscard]] core::BoxPose to_pose(const atem::SuperSourceBox &box);
/// Box `index` of SuperSource `super_source` set to `pose`; fails for a value the switcher's fields cannot
/// hold.
[[nodiscard]] Result<atem::SuperSourceBox> to_box(const core::BoxPose &pose, std::uint8_t super_source,
                                                  std::uint8_t index);

} // namespace isoquad::daemon
