#include "core/layout.hpp"
#include "core/motion.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

namespace isoquad::core {
namespace {

BoxPose pose_at(int x, int y, int size, Crop crop = {}) { return BoxPose{true, 1, x, y, size, crop}; }

TEST(RoundHalfUp, HalvesGoTowardsPositiveInfinity) {
  struct Case {
    double value;
    int expected;
  };
  const Case cases[] = {
      {2.5, 3},
      {-2.5, -2},
      {-0.5, 0},
      {-1.5, -1},
      {-0.8, -1},
      {1.4999999999999998, 1},
      // floor(v + 0.5) gets this one wrong: the sum rounds up to 1.
      {0.49999999999999994, 0},
      {-1e-300, 0},
      {1e12, std::numeric_limits<int>::max()},
      {-1e12, std::numeric_limits<int>::min()},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(round_half_up(c.value), c.expected) << c.value;
  }
}

TEST(VisibleCentre, CropsMoveTheCentre) {
  const Centre centre =
      visible_centre(pose_at(800, -450, 500, {.top = 0, .right = 0, .bottom = 4500, .left = 8000}));
  EXPECT_DOUBLE_EQ(centre.x, 1000);
  EXPECT_DOUBLE_EQ(centre.y, -337.5);
}

TEST(WithinLimits, AcceptsTheRangesAndRefusesOneBeyond) {
  EXPECT_TRUE(within_limits(pose_at(4800, -2700, 70, {18000, 32000, 18000, 32000})));
  EXPECT_TRUE(within_limits(pose_at(-4800, 2700, 1000)));
  EXPECT_FALSE(within_limits(pose_at(4801, 0, 400)));
  EXPECT_FALSE(within_limits(pose_at(0, -2701, 400)));
  EXPECT_FALSE(within_limits(pose_at(0, 0, 69)));
  EXPECT_FALSE(within_limits(pose_at(0, 0, 1001)));
  EXPECT_FALSE(within_limits(pose_at(0, 0, 400, {18001, 0, 0, 0})));
  EXPECT_FALSE(within_limits(pose_at(0, 0, 400, {0, 32001, 0, 0})));
  EXPECT_FALSE(within_limits(pose_at(0, 0, 400, {0, 0, -1, 0})));
}

TEST(Ease, CurvesAtTheirWorkedPoints) {
  struct Case {
    Easing easing;
    double progress;
    double expected;
  };
  const Case cases[] = {
      {Easing::EaseInOutCubic, 0.25, 0.0625},
      {Easing::EaseInOutCubic, 0.5, 0.5},
      {Easing::EaseInOutCubic, 0.75, 0.9375},
      {Easing::EaseInOutQuadratic, 0.25, 0.125},
      {Easing::EaseInOutQuartic, 0.25, 0.03125},
      {Easing::EaseInOutQuintic, 0.25, 0.015625},
      {Easing::EaseInOutQuintic, 0.75, 0.984375},
      {Easing::Linear, 0.3, 0.3},
      // Every curve starts and ends exactly, so a finished box lands on its target.
      {Easing::EaseInOutQuadratic, 0, 0},
      {Easing::EaseInOutQuadratic, 1, 1},
      {Easing::EaseInOutCubic, 0, 0},
      {Easing::EaseInOutCubic, 1, 1},
      {Easing::EaseInOutQuartic, 1, 1},
      {Easing::EaseInOutQuintic, 1, 1},
      {Easing::Linear, 1, 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ease(c.progress, c.easing), c.expected) << to_text(c.easing) << " at " << c.progress;
  }
}

TEST(OffScreenPose, TargetsOfTheBehaviours) {
  struct Case {
    BoxPose pose;
    Behavior behavior;
    ScaleFlag scale;
    double x;
    double y;
    int size;
  };
  const BoxPose centred = pose_at(0, 0, 400);
  const BoxPose right_low = pose_at(1000, -200, 300);
  const Case cases[] = {
      // A centre of exactly 0 goes up (and right).
      {centred, Behavior::NearestEdge, ScaleFlag::KeepSize, 0, 1260, 400},
      {centred, Behavior::NearestCentre, ScaleFlag::KeepSize, 0, 1260, 400},
      {centred, Behavior::NearestCorner, ScaleFlag::KeepSize, 2240, 1260, 400},
      {centred, Behavior::Left, ScaleFlag::KeepSize, -2240, 0, 400},
      {right_low, Behavior::NearestEdge, ScaleFlag::KeepSize, 2080, -200, 300},
      {right_low, Behavior::NearestCorner, ScaleFlag::KeepSize, 2080, -1170, 300},
      {right_low, Behavior::NearestCentre, ScaleFlag::KeepSize, 2080, 0, 300},
      {right_low, Behavior::NearestEdge, ScaleFlag::SmallestSize, 2080, -200, 70},
      {right_low, Behavior::TopLeft, ScaleFlag::KeepSize, -2080, 1170, 300},
      {right_low, Behavior::TopCentre, ScaleFlag::KeepSize, 0, 1170, 300},
      {right_low, Behavior::TopRight, ScaleFlag::KeepSize, 2080, 1170, 300},
      {right_low, Behavior::BottomLeft, ScaleFlag::KeepSize, -2080, -1170, 300},
      {right_low, Behavior::BottomCentre, ScaleFlag::KeepSize, 0, -1170, 300},
      {right_low, Behavior::BottomRight, ScaleFlag::KeepSize, 2080, -1170, 300},
      {right_low, Behavior::LeftCentre, ScaleFlag::KeepSize, -2080, 0, 300},
      {right_low, Behavior::RightCentre, ScaleFlag::KeepSize, 2080, 0, 300},
      {right_low, Behavior::Right, ScaleFlag::KeepSize, 2080, -200, 300},
      {right_low, Behavior::Top, ScaleFlag::KeepSize, 1000, 1170, 300},
      {right_low, Behavior::Bottom, ScaleFlag::KeepSize, 1000, -1170, 300},
      {right_low, Behavior::InPlace, ScaleFlag::SmallestSize, 1000, -200, 70},
      // The right crop puts the visible centre at x -300: the crop decides the side.
      {pose_at(100, 0, 400, {.top = 0, .right = 20000, .bottom = 0, .left = 0}), Behavior::NearestEdge,
       ScaleFlag::KeepSize, -2240, 0, 400},
      // Unrounded: 1600 * 1.333.
      {pose_at(-10, -5, 333), Behavior::NearestCorner, ScaleFlag::KeepSize, -1600 * (1 + 333 / 1000.0),
       -900 * (1 + 333 / 1000.0), 333},
  };
  for (const auto &c : cases) {
    const OffScreenTarget target = off_screen_pose(c.pose, c.behavior, c.scale);
    const std::string label = std::string(to_text(c.behavior)) + " from " + std::to_string(c.pose.x) + ", " +
                              std::to_string(c.pose.y);
    EXPECT_EQ(target.x, c.x) << label;
    EXPECT_EQ(target.y, c.y) << label;
    EXPECT_EQ(target.size, c.size) << label;
  }
}

TEST(WithMasterDuration, EveryWindowKeepsItsShare) {
  Motion motion;
  motion.master_duration_ms = 1000;
  motion.boxes[0] = BoxMotion{.delay_ms = 0, .duration_ms = 1000};
  motion.boxes[1] = BoxMotion{.delay_ms = 250, .duration_ms = 500};
  motion.boxes[2] = BoxMotion{.delay_ms = 333, .duration_ms = 333};
  motion.boxes[3] = BoxMotion{.delay_ms = 0, .duration_ms = 1250, .easing = Easing::Linear};
  struct Case {
    int master;
    std::array<std::pair<int, int>, 4> windows;
  };
  const std::vector<Case> cases = {
      {500, {{{0, 500}, {125, 250}, {167, 167}, {0, 625}}}}, // halved; 166.5 rounds up
      {3000,
       {{{0, 3000}, {750, 1500}, {999, 999}, {0, 3750}}}}, // tripled; a window past the end stays past it
      {0, {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}}},             // a cut
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.master);
    const Motion scaled = with_master_duration(motion, item.master);
    EXPECT_EQ(scaled.master_duration_ms, item.master);
    for (std::size_t index = 0; index < 4; ++index) {
      EXPECT_EQ(scaled.boxes[index].delay_ms, item.windows[index].first) << "box " << index;
      EXPECT_EQ(scaled.boxes[index].duration_ms, item.windows[index].second) << "box " << index;
    }
    EXPECT_EQ(scaled.boxes[3].easing, Easing::Linear) << "only the timing changes";
  }
  // A master of 0 holds windows in milliseconds as they are: they scale from a master of 1.
  Motion instant = motion;
  instant.master_duration_ms = 0;
  instant.boxes[1] = BoxMotion{.delay_ms = 200, .duration_ms = 300};
  EXPECT_EQ(with_master_duration(instant, 2).boxes[1].duration_ms, 600);
}

TEST(MotionTexts, EveryKnownTextRoundTrips) {
  for (const std::string_view text : {"ease-in-out-quadratic", "ease-in-out-cubic", "ease-in-out-quartic",
                                      "ease-in-out-quintic", "linear"}) {
    ASSERT_TRUE(parse_easing(text).has_value()) << text;
    EXPECT_EQ(to_text(*parse_easing(text)), text);
  }
  for (const std::string_view text : {"top-left", "top-centre", "top-right", "bottom-left", "bottom-centre",
                                      "bottom-right", "left-centre", "right-centre", "left", "right", "top",
                                      "bottom", "nearest-edge", "nearest-corner", "nearest-centre"}) {
    ASSERT_TRUE(parse_behavior(text).has_value()) << text;
    EXPECT_EQ(to_text(*parse_behavior(text)), text);
  }
  for (const std::string_view text : {"cut-midpoint", "hide-cut"}) {
    ASSERT_TRUE(parse_source_transition(text).has_value()) << text;
    EXPECT_EQ(to_text(*parse_source_transition(text)), text);
  }
}

TEST(MotionTexts, UnknownTextsFallBackAsTheMotionTreatsThem) {
  for (const std::string_view text : {"", "Linear", "ease-in-out-sextic", "linear "}) {
    EXPECT_FALSE(parse_easing(text).has_value()) << text;
    EXPECT_EQ(easing_from_text(text), Easing::EaseInOutCubic) << text;
  }
  for (const std::string_view text : {"", "centre", "Nearest-edge", "top_left"}) {
    EXPECT_FALSE(parse_behavior(text).has_value()) << text;
    EXPECT_EQ(behavior_from_text(text), Behavior::InPlace) << text;
  }
  EXPECT_EQ(to_text(Behavior::InPlace), "");
  EXPECT_FALSE(parse_source_transition("fade").has_value());
  EXPECT_EQ(source_transition_from_text("fade"), SourceTransition::CutMidpoint);
}

} // namespace
} // namespace isoquad::core
