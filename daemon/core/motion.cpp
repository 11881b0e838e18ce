#include "core/motion.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace isoquad::core {

namespace {

constexpr std::array<std::pair<Easing, std::string_view>, 5> EASING_TEXTS{{
    {Easing::EaseInOutQuadratic, "ease-in-out-quadratic"},
    {Easing::EaseInOutCubic, "ease-in-out-cubic"},
    {Easing::EaseInOutQuartic, "ease-in-out-quartic"},
    {Easing::EaseInOutQuintic, "ease-in-out-quintic"},
    {Easing::Linear, "linear"},
}};

constexpr std::array<std::pair<Behavior, std::string_view>, 15> BEHAVIOR_TEXTS{{
    {Behavior::TopLeft, "top-left"},
    {Behavior::TopCentre, "top-centre"},
    {Behavior::TopRight, "top-right"},
    {Behavior::BottomLeft, "bottom-left"},
    {Behavior::BottomCentre, "bottom-centre"},
    {Behavior::BottomRight, "bottom-right"},
    {Behavior::LeftCentre, "left-centre"},
    {Behavior::RightCentre, "right-centre"},
    {Behavior::Left, "left"},
    {Behavior::Right, "right"},
    {Behavior::Top, "top"},
    {Behavior::Bottom, "bottom"},
    {Behavior::NearestEdge, "nearest-edge"},
    {Behavior::NearestCorner, "nearest-corner"},
    {Behavior::NearestCentre, "nearest-centre"},
}};

constexpr std::array<std::pair<SourceTransition, std::string_view>, 2> SOURCE_TRANSITION_TEXTS{{
    {SourceTransition::CutMidpoint, "cut-midpoint"},
    {SourceTransition::HideCut, "hide-cut"},
}};

constexpr std::array<std::pair<ArtChange, std::string_view>, 2> ART_CHANGE_TEXTS{{
    {ArtChange::AtStart, "start"},
    {ArtChange::AtEnd, "end"},
}};

template <typename Enum, std::size_t N>
std::optional<Enum> find_value(const std::array<std::pair<Enum, std::string_view>, N> &table,
                               std::string_view text) {
  for (const auto &[value, name] : table) {
    if (name == text) {
      return value;
    }
  }
  return std::nullopt;
}

template <typename Enum, std::size_t N>
std::string_view find_text(const std::array<std::pair<Enum, std::string_view>, N> &table, Enum value) {
  for (const auto &[candidate, name] : table) {
    if (candidate == value) {
      return name;
    }
  }
  return {};
}

// Repeated multiplication rather than std::pow: the page multiplies the same way, and
// pow implementations may differ in the last bit, which can tip a rounding.
double power(double base, int exponent) {
  double result = 1;
  for (int i = 0; i < exponent; ++i) {
    result *= base;
  }
  return result;
}

int exponent_of(Easing easing) {
  switch (easing) {
  case Easing::EaseInOutQuadratic:
    return 2;
  case Easing::EaseInOutQuartic:
    return 4;
  case Easing::EaseInOutQuintic:
    return 5;
  case Easing::EaseInOutCubic:
  case Easing::Linear:
    break;
  }
  return 3;
}

} // namespace

Motion default_motion() { return Motion{}; }

Motion with_master_duration(const Motion &motion, int master_duration_ms) {
  Motion scaled = motion;
  // A master of 0 plays its boxes' windows as they are, in milliseconds (divided by 1).
  const double factor = static_cast<double>(master_duration_ms) / std::max(1, motion.master_duration_ms);
  scaled.master_duration_ms = master_duration_ms;
  for (BoxMotion &box : scaled.boxes) {
    box.delay_ms = round_half_up(box.delay_ms * factor);
    box.duration_ms = round_half_up(box.duration_ms * factor);
  }
  return scaled;
}

double ease(double progress, Easing easing) {
  if (easing == Easing::Linear) {
    return progress;
  }
  const int k = exponent_of(easing);
  if (progress < 0.5) {
    return power(2, k - 1) * power(progress, k);
  }
  return 1 - power(2 - 2 * progress, k) / 2;
}

OffScreenTarget off_screen_pose(const BoxPose &pose, Behavior behavior, ScaleFlag scale) {
  // At these distances an uncropped box of the pose's own size just touches the outside
  // of the output.
  const double hx = HALF_WIDTH * (1 + pose.size / 1000.0);
  const double vy = HALF_HEIGHT * (1 + pose.size / 1000.0);
  const Centre centre = visible_centre(pose);
  // The visible centre, not x and y, decides the side: a crop can put it elsewhere.
  const double sx = centre.x < 0 ? -hx : hx;
  const double sy = centre.y < 0 ? -vy : vy;
  const bool horizontal_nearer = std::abs(centre.x / HALF_WIDTH) > std::abs(centre.y / HALF_HEIGHT);
  const double x = pose.x;
  const double y = pose.y;

  OffScreenTarget target{x, y, scale == ScaleFlag::SmallestSize ? MIN_SIZE : pose.size};
  const auto place = [&target](double new_x, double new_y) {
    target.x = new_x;
    target.y = new_y;
  };
  switch (behavior) {
  case Behavior::TopLeft:
    place(-hx, vy);
    break;
  case Behavior::TopCentre:
    place(0, vy);
    break;
  case Behavior::TopRight:
    place(hx, vy);
    break;
  case Behavior::BottomLeft:
    place(-hx, -vy);
    break;
  case Behavior::BottomCentre:
    place(0, -vy);
    break;
  case Behavior::BottomRight:
    place(hx, -vy);
    break;
  case Behavior::LeftCentre:
    place(-hx, 0);
    break;
  case Behavior::RightCentre:
    place(hx, 0);
    break;
  case Behavior::Left:
    place(-hx, y);
    break;
  case Behavior::Right:
    place(hx, y);
    break;
  case Behavior::Top:
    place(x, vy);
    break;
  case Behavior::Bottom:
    place(x, -vy);
    break;
  case Behavior::NearestEdge:
    horizontal_nearer ? place(sx, y) : place(x, sy);
    break;
  case Behavior::NearestCorner:
    place(sx, sy);
    break;
  case Behavior::NearestCentre:
    horizontal_nearer ? place(sx, 0) : place(0, sy);
    break;
  case Behavior::InPlace:
    break;
  }
  return target;
}

ScaleFlag entry_scale(const BoxMotion &box) {
  return box.entry_scale_from_zero ? ScaleFlag::SmallestSize : ScaleFlag::KeepSize;
}

ScaleFlag exit_scale(const BoxMotion &box) {
  return box.exit_scale_to_zero ? ScaleFlag::SmallestSize : ScaleFlag::KeepSize;
}

std::optional<Easing> parse_easing(std::string_view text) { return find_value(EASING_TEXTS, text); }

Easing easing_from_text(std::string_view text) { return parse_easing(text).value_or(Easing::EaseInOutCubic); }

std::string_view to_text(Easing easing) { return find_text(EASING_TEXTS, easing); }

std::optional<Behavior> parse_behavior(std::string_view text) { return find_value(BEHAVIOR_TEXTS, text); }

Behavior behavior_from_text(std::string_view text) {
  return parse_behavior(text).value_or(Behavior::InPlace);
}

std::string_view to_text(Behavior behavior) { return find_text(BEHAVIOR_TEXTS, behavior); }

std::optional<SourceTransition> parse_source_transition(std::string_view text) {
  return find_value(SOURCE_TRANSITION_TEXTS, text);
}

SourceTransition source_transition_from_text(std::string_view text) {
  return parse_source_transition(text).value_or(SourceTransition::CutMidpoint);
}

std::string_view to_text(SourceTransition transition) {
  return find_text(SOURCE_TRANSITION_TEXTS, transition);
}

std::optional<ArtChange> parse_art_change(std::string_view text) {
  return find_value(ART_CHANGE_TEXTS, text);
}

std::string_view to_text(ArtChange change) { return find_text(ART_CHANGE_TEXTS, change); }

} // namespace isoquad::core
