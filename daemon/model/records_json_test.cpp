#include "model/records_json.hpp"

#include <gtest/gtest.h>

namespace isoquad::daemon {
namespace {

TEST(MotionRecord, MissingFieldsTakeTheEditorDefaults) {
  auto empty = motion_from_json(Json::object(), "motion");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, core::default_motion());

  // Entries are placed by their live record's id; a missing duration spans the master duration;
  // nulls count as absent; an entry without a live record is passed over.
  const Json record = Json::parse(R"({
    "masterDurationMs": 2000,
    "boxes": [
      {"live": {"id": 2}, "delayMs": 250, "easing": "linear", "sourceTransition": "hide-cut",
       "entryBehavior": "top-left", "exitBehavior": "bottom", "entryScaleFromZero": true,
       "exitScaleToZero": true, "cutPoint": 0.25},
      {"live": {"id": 0}, "delayMs": null, "durationMs": 500, "easing": "wobbly", "entryBehavior": "sideways"},
      {"delayMs": 999}
    ]})");
  auto motion = motion_from_json(record, "motion");
  ASSERT_TRUE(motion) << motion.error().message;
  EXPECT_EQ(motion->master_duration_ms, 2000);
  const core::BoxMotion &third = motion->boxes[2];
  EXPECT_EQ(third.delay_ms, 250);
  EXPECT_EQ(third.duration_ms, 2000);
  EXPECT_EQ(third.easing, core::Easing::Linear);
  EXPECT_EQ(third.source_transition, core::SourceTransition::HideCut);
  EXPECT_EQ(third.entry_behavior, core::Behavior::TopLeft);
  EXPECT_EQ(third.exit_behavior, core::Behavior::Bottom);
  EXPECT_TRUE(third.entry_scale_from_zero);
  EXPECT_TRUE(third.exit_scale_to_zero);
  EXPECT_DOUBLE_EQ(third.cut_point, 0.25);
  const core::BoxMotion &first = motion->boxes[0];
  EXPECT_EQ(first.delay_ms, 0);
  EXPECT_EQ(first.duration_ms, 500);
  EXPECT_EQ(first.easing, core::easing_from_text("wobbly"));
  EXPECT_EQ(first.entry_behavior, core::Behavior::InPlace);
  EXPECT_EQ(motion->boxes[1].delay_ms, 0);
  EXPECT_EQ(motion->boxes[1].duration_ms, 2000);
}

} // namespace
} // namespace isoquad::daemon
