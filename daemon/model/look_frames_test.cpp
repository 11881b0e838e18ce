// How a recall moves a SuperSource's look, against the worked frames of testdata/look-frames.json
// that the page's preview is checked against too; and what a recall of a preset does with the
// parts of the look it leaves out or the switcher lacks.

#include "core/recall.hpp"
#include "model/look_json.hpp"
#include "model/records_json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace isoquad::daemon {
namespace {

Json load_frames() {
  std::ifstream file(std::string(ISOQUAD_SOURCE_DIR) + "/testdata/look-frames.json");
  return Json::parse(file);
}

// A look as the vectors write it: the parts given, `boxBorders` with null where a box has none.
core::Look look_of(const Json &record) {
  core::Look look;
  if (record.contains("art"))
    look.art = art_from_json(record["art"], "art").value();
  if (record.contains("border"))
    look.border = border_from_json(record["border"], "border").value();
  if (record.contains("boxBorders")) {
    for (std::size_t index = 0; index < core::BOX_COUNT; ++index) {
      if (!record["boxBorders"][index].is_null())
        look.box_borders[index] = box_border_from_json(record["boxBorders"][index], "boxBorders").value();
    }
  }
  return look;
}

TEST(LookMotion, EveryWorkedFrameOfTheSharedVectors) {
  const Json vectors = load_frames();
  ASSERT_FALSE(vectors["cases"].empty());
  for (const Json &item : vectors["cases"]) {
    SCOPED_TRACE(item["name"].get<std::string>());
    const auto motion = motion_from_json(item["motion"], "motion");
    ASSERT_TRUE(motion) << motion.error().message;
    const core::Layout boxes{};
    const core::RecallPlan plan =
        core::plan_recall(boxes, look_of(item["from"]), boxes, look_of(item["to"]), *motion);
    EXPECT_EQ(plan.look_to, look_of(item["to"]));
    EXPECT_DOUBLE_EQ(core::plan_duration_ms(plan), item["durationMs"].get<double>());
    for (const Json &frame : item["frames"]) {
      const double t = frame["t"];
      EXPECT_EQ(core::frame_look(plan, t), look_of(frame["look"])) << "t = " << t;
    }
  }
}

TEST(LookMotion, APresetMovesOnlyTheLookItSetsAndTheSwitcherHas) {
  core::Look on_air;
  on_air.art = core::Art{3010, 3011, core::ArtPlacement::Background, false, 500, 700, false};
  on_air.border = core::SuperSourceBorder{};
  core::Motion motion = core::default_motion();
  core::Layout boxes{};
  core::Layout moved = boxes;
  moved[2].x = 400;

  // Without a look the recall is the boxes' alone, and ends with the boxes.
  core::RecallPlan plan = core::plan_recall(boxes, on_air, moved, core::Look{}, motion);
  EXPECT_EQ(plan.look_to, on_air);
  EXPECT_EQ(core::frame_look(plan, 500), on_air);
  motion.boxes[2].duration_ms = 300;
  EXPECT_DOUBLE_EQ(core::plan_duration_ms(core::plan_recall(boxes, on_air, moved, core::Look{}, motion)),
                   300);

  // Box borders asked of a switcher with one border for the SuperSource are passed over; its art
  // moves, and the recall lasts the master duration, longer than the box's window.
  core::Look wanted;
  wanted.art = on_air.art;
  wanted.art->clip = 900;
  wanted.box_borders[1] = core::BoxBorder{true, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  plan = core::plan_recall(boxes, on_air, moved, wanted, motion);
  EXPECT_EQ(plan.look_to.art, wanted.art);
  EXPECT_EQ(plan.look_to.border, on_air.border);
  EXPECT_FALSE(plan.look_to.box_borders[1]);
  EXPECT_DOUBLE_EQ(core::plan_duration_ms(plan), 1000);
  EXPECT_EQ(core::frame_look(plan, 1000), plan.look_to);
}

} // namespace
} // namespace isoquad::daemon
