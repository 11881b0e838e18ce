#pragma once

// Next and previous preset for a control surface's two buttons: among the presets made for one
// SuperSource, in library order, the one after (or before) the first whose layout is on air there,
// wrapping around at either end and passing over presets with that very layout (boxes and look);
// when none is on air, the first (or the last). Pure.

#include "model/records.hpp"

#include <optional>
#include <vector>

namespace isoquad::daemon {

enum class PresetStep { Next, Previous };

/// Whether `record`'s layout is what `on_air` shows: the same boxes, and each part of the look the
/// record sets as shown (a part the switcher lacks is passed over, as a recall passes it over).
[[nodiscard]] bool is_on_air(const PresetRecord &record, const SuperSourceLayout &on_air);

/// None when no preset was made for SuperSource `super_source_id`.
[[nodiscard]] std::optional<PresetRecord> step_preset(const std::vector<PresetRecord> &library,
                                                      int super_source_id,
                                                      const std::optional<SuperSourceLayout> &on_air,
                                                      PresetStep step);

} // namespace isoquad::daemon
