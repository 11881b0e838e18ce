#pragma once

// Between the switcher's records of a SuperSource's look and the daemon's: the same integers under
// the daemon's names, whatever layout they came in. Pure; the backend calls these under its lock.

#include "common/result.hpp"
#include "core/atem/look_commands.hpp"
#include "core/atem/switcher_state.hpp"
#include "core/look.hpp"

#include <cstdint>

namespace isoquad::daemon {

[[nodiscard]] core::Art to_art(const atem::SuperSourceArt &art);
[[nodiscard]] core::SuperSourceBorder to_border(const atem::SuperSourceBorder &border);
[[nodiscard]] core::BoxBorder to_box_border(const atem::SuperSourceBoxBorder &border);

/// SuperSource `super_source`'s look as `state` holds it: the parts the switcher has reported.
[[nodiscard]] core::Look to_look(const atem::SwitcherState &state, std::uint8_t super_source);

/// The switcher's records for SuperSource `super_source` (and box `box`); fail for a value its fields
/// cannot hold.
[[nodiscard]] Result<atem::SuperSourceArt> to_wire(const core::Art &art, std::uint8_t super_source);
[[nodiscard]] Result<atem::SuperSourceBorder> to_wire(const core::SuperSourceBorder &border,
                                                      std::uint8_t super_source);
[[nodiscard]] Result<atem::SuperSourceBoxBorder> to_wire(const core::BoxBorder &border,
                                                         std::uint8_t super_source, std::uint8_t box);

} // namespace isoquad::daemon
