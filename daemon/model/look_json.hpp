#pragma once

// The JSON form of a SuperSource's look, both ways: the art, the SuperSource's border and a box's
// border, with the switcher's field names and integers. Decoding checks every field against its
// range and names the offending one ("superSource.border.hue must be an integer from 0 to 3599").

#include "common/result.hpp"
#include "core/look.hpp"
#include "model/records.hpp"

#include <string>

namespace isoquad::daemon {

[[nodiscard]] Result<core::Art> art_from_json(const Json &value, const std::string &where);
[[nodiscard]] Result<core::SuperSourceBorder> border_from_json(const Json &value, const std::string &where);
[[nodiscard]] Result<core::BoxBorder> box_border_from_json(const Json &value, const std::string &where);

[[nodiscard]] Json to_json(const core::Art &art);
[[nodiscard]] Json to_json(const core::SuperSourceBorder &border);
[[nodiscard]] Json to_json(const core::BoxBorder &border);

} // namespace isoquad::daemon
