#pragma once

// The JSON form of the records, both ways: records as they are stored and served, and the
// SuperSource and motion records the requests carry. Decoding fails with a message that names the
// offending field; `where` prefixes it ("presets[3]").

#include "common/result.hpp"
#include "core/layout.hpp"
#include "core/look.hpp"
#include "core/motion.hpp"
#include "model/records.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace isoquad::daemon {

[[nodiscard]] Result<PresetRecord> preset_record_from_json(const Json &value, const std::string &where);
[[nodiscard]] Result<SettingsRecord> settings_from_json(const Json &value);
[[nodiscard]] Result<SuperSourceLayout> super_source_from_json(const Json &value, const std::string &where);
/// Missing or null fields take the editor's defaults; entries are matched to boxes by the `id`
/// of their `live` record, falling back to their position.
[[nodiscard]] Result<core::Motion> motion_from_json(const Json &value, const std::string &where);

[[nodiscard]] Json to_json(const PresetRecord &record);
[[nodiscard]] Json summary_json(const PresetRecord &record);
[[nodiscard]] Json to_json(const SettingsRecord &settings);
[[nodiscard]] Json box_record_json(const core::BoxPose &pose, std::size_t index,
                                   const std::optional<core::BoxBorder> &border = std::nullopt);
/// A SuperSource record as presets and requests carry it: the parts of the look it sets, and no others.
[[nodiscard]] Json super_source_json(int id, const core::Layout &layout, const core::Look &look = {});
/// A SuperSource record as the switcher's state tells it: as above, with `border` null when the switcher
/// reports no border for the whole SuperSource (none at all, or one per box).
[[nodiscard]] Json super_source_state_json(int id, const core::Layout &layout, const core::Look &look);

} // namespace isoquad::daemon
