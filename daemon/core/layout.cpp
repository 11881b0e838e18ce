#include "core/layout.hpp"

#include <cmath>
#include <limits>

namespace isoquad::core {

int round_half_up(double value) {
  // floor(value + 0.5) would round 0.49999999999999994 up, because the sum rounds to 1;
  // comparing the fraction instead matches the page's Math.round exactly.
  double rounded = std::floor(value);
  if (value - rounded >= 0.5) {
    rounded += 1;
  }
  if (!(rounded > static_cast<double>(std::numeric_limits<int>::min()))) {
    return std::numeric_limits<int>::min();
  }
  if (rounded >= static_cast<double>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  return static_cast<int>(rounded);
}

Centre visible_centre(const BoxPose &pose) {
  // The uncropped box is 3.2 * size units wide and 1.8 * size high, so one crop unit on
  // either axis moves the visible centre by size / 20000 units.
  const double size = pose.size;
  return {
      pose.x + (pose.crop.left - pose.crop.right) * size / 20000,
      pose.y + (pose.crop.bottom - pose.crop.top) * size / 20000,
  };
}

bool within_limits(const BoxPose &pose) {
  const auto within = [](int value, int low, int high) { return value >= low && value <= high; };
  return within(pose.x, -X_LIMIT, X_LIMIT) && within(pose.y, -Y_LIMIT, Y_LIMIT) &&
         within(pose.size, MIN_SIZE, MAX_SIZE) && within(pose.crop.left, 0, HORIZONTAL_CROP_SCALE) &&
         within(pose.crop.right, 0, HORIZONTAL_CROP_SCALE) && within(pose.crop.top, 0, VERTICAL_CROP_SCALE) &&
         within(pose.crop.bottom, 0, VERTICAL_CROP_SCALE);
}

} // namespace isoquad::core
