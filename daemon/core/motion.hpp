#pragma once

// The motion of a recall: per box a window within the master duration, an easing, the
// paths a box takes when it is switched on or off, and how a change of input is made.
// The page's preview plays the same motion, so both must compute the same poses.

#include "layout.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace isoquad::core {

enum class Easing {
  EaseInOutQuadratic, // "ease-in-out-quadratic"
  EaseInOutCubic,     // "ease-in-out-cubic", also what an unknown text eases as
  EaseInOutQuartic,   // "ease-in-out-quartic"
  EaseInOutQuintic,   // "ease-in-out-quintic"
  Linear,             // "linear"
};

// Where a box goes when it leaves the output or comes from when it enters.
enum class Behavior {
  TopLeft,       // "top-left"
  TopCentre,     // "top-centre"
  TopRight,      // "top-right"
  BottomLeft,    // "bottom-left"
  BottomCentre,  // "bottom-centre"
  BottomRight,   // "bottom-right"
  LeftCentre,    // "left-centre"
  RightCentre,   // "right-centre"
  Left,          // "left"
  Right,         // "right"
  Top,           // "top"
  Bottom,        // "bottom"
  NearestEdge,   // "nearest-edge"
  NearestCorner, // "nearest-corner"
  NearestCentre, // "nearest-centre"
  // An unknown text: the box keeps its x and y (only the scale flag acts). Has no text.
  InPlace,
};

enum class SourceTransition {
  // The box moves straight to its new pose; the input is cut at the cut point.
  CutMidpoint, // "cut-midpoint", also what an unknown text behaves as
  // A box whose input changes leaves along its exit path and comes back along its entry
  // path with the new input.
  HideCut, // "hide-cut"
};

enum class ScaleFlag {
  KeepSize,
  // The off-screen pose has the smallest size, so the box grows from or shrinks to it.
  SmallestSize,
};

struct BoxMotion {
  int delay_ms = 0;
  int duration_ms = 1000;
  Easing easing = Easing::EaseInOutCubic;
  SourceTransition source_transition = SourceTransition::CutMidpoint;
  // Share of the box's own window at which a "cut-midpoint" box shows its new input.
  double cut_point = 0.5;
  Behavior entry_behavior = Behavior::NearestEdge;
  Behavior exit_behavior = Behavior::NearestEdge;
  bool entry_scale_from_zero = false;
  bool exit_scale_to_zero = false;

  friend bool operator==(const BoxMotion &, const BoxMotion &) = default;
};

// When a recall changes the art's sources, placement, pre-multiply and invert, which cannot move.
enum class ArtChange {
  AtStart, // "start"
  AtEnd,   // "end"
};

struct Motion {
  int master_duration_ms = 1000;
  std::array<BoxMotion, BOX_COUNT> boxes{};
  ArtChange art_change = ArtChange::AtStart;

  friend bool operator==(const Motion &, const Motion &) = default;
};

// The editor's defaults: master 1000 ms, every box over the whole of it, cubic,
// "cut-midpoint" at 0.5, "nearest-edge" both ways, no scaling.
[[nodiscard]] Motion default_motion();

// The motion played over `master_duration_ms` (from 0) instead of its own master duration: each
// box's window keeps its share of the whole, its delay and duration scaled with it (rounded to
// whole milliseconds). A control surface's recall "in 500 ms" plays a stored motion this way.
[[nodiscard]] Motion with_master_duration(const Motion &motion, int master_duration_ms);

// Eased progress for p in 0..1: the in-out power curves (2^(k-1) p^k below one half,
// 1 - (2 - 2p)^k / 2 from it) or p itself for Linear.
[[nodiscard]] double ease(double progress, Easing easing);

// Where a box sits off the output for a behaviour: x and y unrounded, and the size, which
// is MIN_SIZE with ScaleFlag::SmallestSize and the pose's own size otherwise.
struct OffScreenTarget {
  double x = 0;
  double y = 0;
  int size = 0;
};

[[nodiscard]] OffScreenTarget off_screen_pose(const BoxPose &pose, Behavior behavior, ScaleFlag scale);

[[nodiscard]] ScaleFlag entry_scale(const BoxMotion &box);
[[nodiscard]] ScaleFlag exit_scale(const BoxMotion &box);

// Text forms as they travel in the motion record. parse_* answers nothing for an unknown
// text; *_from_text applies the fallback the motion itself uses for it.
[[nodiscard]] std::optional<Easing> parse_easing(std::string_view text);
[[nodiscard]] Easing easing_from_text(std::string_view text);
[[nodiscard]] std::string_view to_text(Easing easing);

[[nodiscard]] std::optional<Behavior> parse_behavior(std::string_view text);
[[nodiscard]] Behavior behavior_from_text(std::string_view text);
// Empty for Behavior::InPlace.
[[nodiscard]] std::string_view to_text(Behavior behavior);

[[nodiscard]] std::optional<SourceTransition> parse_source_transition(std::string_view text);
[[nodiscard]] SourceTransition source_transition_from_text(std::string_view text);
[[nodiscard]] std::string_view to_text(SourceTransition transition);

[[nodiscard]] std::optional<ArtChange> parse_art_change(std::string_view text);
[[nodiscard]] std::string_view to_text(ArtChange change);

} // namespace isoquad::core
