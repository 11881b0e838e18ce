#include "model/preset_steps.hpp"

namespace isoquad::daemon {

bool is_on_air(const PresetRecord &record, const SuperSourceLayout &on_air) {
  return record.super_source == on_air.boxes && core::look_after(on_air.look, record.look) == on_air.look;
}

std::optional<PresetRecord> step_preset(const std::vector<PresetRecord> &library, int super_source_id,
                                        const std::optional<SuperSourceLayout> &on_air, PresetStep step) {
  std::vector<const PresetRecord *> made_for;
  for (const PresetRecord &record : library) {
    if (record.super_source_id == super_source_id)
      made_for.push_back(&record);
  }
  if (made_for.empty())
    return std::nullopt;
  std::optional<std::size_t> live;
  for (std::size_t index = 0; on_air && index < made_for.size() && !live; ++index) {
    if (is_on_air(*made_for[index], *on_air))
      live = index;
  }
  const std::size_t count = made_for.size();
  if (!live)
    return *made_for[step == PresetStep::Next ? 0 : count - 1];
  // Presets that show the same layout as the live one are passed over: a button press must change
  // what is on air, and must not stop at a twin it could never step past.
  const std::size_t stride = step == PresetStep::Next ? 1 : count - 1;
  std::size_t index = *live;
  for (std::size_t tried = 1; tried < count; ++tried) {
    index = (index + stride) % count;
    if (!is_on_air(*made_for[index], *on_air))
      return *made_for[index];
  }
  return *made_for[(*live + stride) % count];
}

} // namespace isoquad::daemon
