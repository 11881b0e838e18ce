#include "switcher/atem/box_translation.hpp"

namespace isoquad::daemon {

std::string printable(const std::string &text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xe  ? 3
                         : (lead >> 3) == 0x1e ? 4
                                               : 0;
    bool valid = length > 0 && at + length <= text.size() && (lead >= 0x20 || length > 1) && lead != 0x7f;
    for (std::size_t i = 1; valid && i < length; ++i) {
      valid = (static_cast<unsigned char>(text[at + i]) & 0xc0) == 0x80;
    }
    if (valid) {
      out.append(text, at, length);
      at += length;
    } else {
      out.push_back('?');
      ++at;
    }
  }
  return out;
}

core::BoxPose to_pose(const atem::SuperSourceBox &box) {
  core::BoxPose pose;
  pose.enabled = box.enabled;
  pose.source = box.source;
  pose.x = box.x;
  pose.y = box.y;
  pose.size = box.size;
  // Crops that are switched off do not show.
  if (box.cropped) {
    pose.crop = core::Crop{box.crop_top, box.crop_right, box.crop_bottom, box.crop_left};
  }
  return pose;
}

Result<atem::SuperSourceBox> to_box(const core::BoxPose &pose, std::uint8_t super_source,
                                    std::uint8_t index) {
  const core::Crop &crop = pose.crop;
  if (!fits<std::uint16_t>(pose.source) || !fits<std::int16_t>(pose.x) || !fits<std::int16_t>(pose.y) ||
      !fits<std::uint16_t>(pose.size) || !fits<std::uint16_t>(crop.top) || !fits<std::uint16_t>(crop.right) ||
      !fits<std::uint16_t>(crop.bottom) || !fits<std::uint16_t>(crop.left)) {
    return Error{"box " + std::to_string(index + 1) + " has a value the switcher cannot take"};
  }
  atem::SuperSourceBox box;
  box.super_source = super_source;
  box.box = index;
  box.enabled = pose.enabled;
  box.source = static_cast<std::uint16_t>(pose.source);
  box.x = static_cast<std::int16_t>(pose.x);
  box.y = static_cast<std::int16_t>(pose.y);
  box.size = static_cast<std::uint16_t>(pose.size);
  box.cropped = crop != core::Crop{};
  box.crop_top = static_cast<std::uint16_t>(crop.top);
  box.crop_right = static_cast<std::uint16_t>(crop.right);
  box.crop_bottom = static_cast<std::uint16_t>(crop.bottom);
  box.crop_left = static_cast<std::uint16_t>(crop.left);
  return box;
}

} // namespace isoquad::daemon
