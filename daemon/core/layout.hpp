#pragma once

// A SuperSource layout in the switcher's own units: four boxes, each with a position, a
// size and a crop. Pure values; nothing here touches IO.

#include <array>
#include <cstddef>

namespace isoquad::core {

// x = ±HALF_WIDTH and y = ±HALF_HEIGHT are the output's edges; y grows upwards.
inline constexpr int HALF_WIDTH = 1600;
inline constexpr int HALF_HEIGHT = 900;
inline constexpr int X_LIMIT = 4800;
inline constexpr int Y_LIMIT = 2700;
inline constexpr int MIN_SIZE = 70;
// Size 1000 makes the uncropped box exactly as large as the output.
inline constexpr int MAX_SIZE = 1000;
// Left and right crops are shares of the uncropped width in 1/32000, top and bottom of
// its height in 1/18000.
inline constexpr int HORIZONTAL_CROP_SCALE = 32000;
inline constexpr int VERTICAL_CROP_SCALE = 18000;
inline constexpr std::size_t BOX_COUNT = 4;

struct Crop {
  int top = 0;
  int right = 0;
  int bottom = 0;
  int left = 0;

  friend bool operator==(const Crop &, const Crop &) = default;
};

struct BoxPose {
  bool enabled = false;
  // Switcher input id; 0 is black.
  int source = 0;
  // Centre of the uncropped box.
  int x = 0;
  int y = 0;
  int size = 400;
  Crop crop{};

  friend bool operator==(const BoxPose &, const BoxPose &) = default;
};

using Layout = std::array<BoxPose, BOX_COUNT>;

struct Centre {
  double x = 0;
  double y = 0;
};

// Nearest integer with halves towards positive infinity (2.5 -> 3, -2.5 -> -2,
// -0.5 -> 0), the rounding the page uses, so both sides land on the same integers.
// Values beyond the int range saturate.
[[nodiscard]] int round_half_up(double value);

// Centre of the box's visible (cropped) area, unrounded.
[[nodiscard]] Centre visible_centre(const BoxPose &pose);

// Whether every field lies within the switcher's ranges: x ±4800, y ±2700, size 70 to
// 1000, left and right crops 0 to 32000, top and bottom crops 0 to 18000.
[[nodiscard]] bool within_limits(const BoxPose &pose);

} // namespace isoquad::core
