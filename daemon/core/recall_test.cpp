/*
 * Tests recall plans and the switcher layouts computed from them, in two ways. The parameterized
 * tests run once per case of a JSON file: the helpers turn its records into layouts and a motion,
 * plan_from plans the recall, and the outcome is compared with what the case records. The plain
 * tests build poses with on_at and start from default_motion, changing just the timing, cut point
 * or source transition they are about. The parsed file is shared and read-only, and it is first
 * needed before any test runs, because its number of cases sets the range of the suite.
 */
#include "core/recall.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace isoquad::core {

// Readable failure messages for layouts compared in the tables.
void PrintTo(const BoxPose &pose, std::ostream *out) {
  *out << "{enabled " << pose.enabled << ", source " << pose.source << ", x " << pose.x << ", y " << pose.y
       << ", size " << pose.size << ", crop " << pose.crop.top << "/" << pose.crop.right << "/"
       << pose.crop.bottom << "/" << pose.crop.left << "}";
}

namespace {

using nlohmann::json;

// The vectors are shared with the page's tests: a recall's layouts and motion, and the
// layout the switcher must show at given times.
const json &vectors() {
  // Parsed on the first call and kept until the program ends, so the references handed out by
  // recall() stay valid through every test.
  static const json data = [] {
    const std::string path = std::string(ISOQUAD_SOURCE_DIR) + "/testdata/motion-frames.json";
    std::ifstream file(path);
    if (!file) {
      throw std::runtime_error("cannot read " + path);
    }
    return json::parse(file);
  }();
  return data;
}

// Values go in by position, so the order here must follow the fields of BoxPose; the crop runs
// top, right, bottom, left. A missing key throws in at() and so cannot pass as a default value.
BoxPose pose_from(const json &record) {
  return BoxPose{record.at("enabled").get<bool>(),
                 record.at("source").get<int>(),
                 record.at("x").get<int>(),
                 record.at("y").get<int>(),
                 record.at("size").get<int>(),
                 {record.at("cropTop").get<int>(), record.at("cropRight").get<int>(),
                  record.at("cropBottom").get<int>(), record.at("cropLeft").get<int>()}};
}

Layout layout_from(const json &records) {
  Layout layout;
  // Fewer than BOX_COUNT records make at() throw; records past that count are not read.
  for (std::size_t n = 0; n < BOX_COUNT; ++n) {
    layout[n] = pose_from(records.at(n));
  }
  return layout;
}

Motion motion_from(const json &record) {
  Motion motion;
  motion.master_duration_ms = record.at("masterDurationMs").get<int>();
  for (std::size_t n = 0; n < BOX_COUNT; ++n) {
    const json &box = record.at("boxes").at(n);
    // Also filled by position. Neighbours of the same type, such as delay and duration, the entry
    // and exit behaviors or the two scale flags, would still compile if swapped, so keep this
    // order in step with BoxMotion.
    motion.boxes[n] = BoxMotion{box.at("delayMs").get<int>(),
                                box.at("durationMs").get<int>(),
                                easing_from_text(box.at("easing").get<std::string>()),
                                source_transition_from_text(box.at("sourceTransition").get<std::string>()),
                                box.at("cutPoint").get<double>(),
                                behavior_from_text(box.at("entryBehavior").get<std::string>()),
                                behavior_from_text(box.at("exitBehavior").get<std::string>()),
                                box.at("entryScaleFromZero").get<bool>(),
                                box.at("exitScaleToZero").get<bool>()};
  }
  return motion;
}

RecallPlan plan_from(const json &recall) {
  return plan_recall(layout_from(recall.at("from")), layout_from(recall.at("to")),
                     motion_from(recall.at("motion")));
}

class MotionFrames : public testing::TestWithParam<std::size_t> {
protected:
  const json &recall() const { return vectors().at("cases").at(GetParam()); }
};

TEST_P(MotionFrames, PlanNamesEachBoxAction) {
  const RecallPlan plan = plan_from(recall());
  std::vector<std::string> actions;
  for (const BoxAction action : plan.actions) {
    actions.emplace_back(to_text(action));
  }
  // Comparing whole vectors checks the length too: a case must list one action for each box, the
  // unchanged ones included.
  EXPECT_EQ(actions, recall().at("actions").get<std::vector<std::string>>());
  EXPECT_EQ(plan_duration_ms(plan), recall().at("durationMs").get<double>());
}

TEST_P(MotionFrames, SwitcherLayoutAtEachSampleTime) {
  const RecallPlan plan = plan_from(recall());
  for (const json &sample : recall().at("samples")) {
    if (!sample.contains("switcher")) {
      continue; // a moment of the preview's hold, before the motion starts
    }
    const double elapsed = sample.at("t").get<double>();
    const Layout frame = frame_layout(plan, elapsed);
    const Layout expected = layout_from(sample.at("switcher"));
    for (std::size_t n = 0; n < BOX_COUNT; ++n) {
      // Compared box by box, so that a failure names the box and the time and PrintTo shows both
      // poses.
      EXPECT_EQ(frame[n], expected[n]) << "box " << n << " at " << elapsed << " ms";
    }
  }
}

TEST_P(MotionFrames, EndsExactlyOnTheTarget) {
  const RecallPlan plan = plan_from(recall());
  EXPECT_EQ(frame_layout(plan, plan_duration_ms(plan)), plan.to);
  // Well past the end the layout must hold the target, not travel on beyond it.
  EXPECT_EQ(frame_layout(plan, plan_duration_ms(plan) + 1000), plan.to);
}

std::string case_name(const testing::TestParamInfo<std::size_t> &info) {
  return "case" + std::to_string(info.param);
}

// The end of the range is exclusive, so GetParam() is a valid index into the cases. With three
// cases the tests are named case0, case1 and case2.
INSTANTIATE_TEST_SUITE_P(Vectors, MotionFrames, testing::Range<std::size_t>(0, vectors().at("cases").size()),
                         case_name);

// An uncropped box that is on. Two calls that differ in one argument give poses that differ in
// that field alone.
BoxPose on_at(int source, int x, int y, int size = 400) { return BoxPose{true, source, x, y, size, {}}; }

TEST(PlanRecall, ActionOfEachKindOfChange) {
  struct Case {
    const char *name;
    BoxPose from;
    BoxPose to;
    SourceTransition transition;
    BoxAction expected;
  };
  // Equal to on_at(1, 0, 0) in everything but enabled, so the rows that switch the box on or off
  // change nothing else.
  BoxPose off = on_at(1, 0, 0);
  off.enabled = false;
  BoxPose off_elsewhere = off;
  off_elsewhere.x = 500;
  BoxPose cropped = on_at(1, 0, 0);
  cropped.crop.left = 1;
  // The transition decides only where the input changes on a box that stays on: "moved" asks for
  // HideCut and is still a Move, while the last two rows go from input 1 to 2 and get SourceCut or
  // HideCut by their transition.
  const Case cases[] = {
      {"identical", on_at(1, 0, 0), on_at(1, 0, 0), SourceTransition::CutMidpoint, BoxAction::Unchanged},
      {"identical and off", off, off, SourceTransition::HideCut, BoxAction::Unchanged},
      {"one crop unit", on_at(1, 0, 0), cropped, SourceTransition::CutMidpoint, BoxAction::Move},
      {"moved", on_at(1, 0, 0), on_at(1, 10, 0), SourceTransition::HideCut, BoxAction::Move},
      {"off at both ends", off, off_elsewhere, SourceTransition::CutMidpoint, BoxAction::Move},
      {"switched on", off, on_at(1, 0, 0), SourceTransition::CutMidpoint, BoxAction::Enter},
      {"switched off", on_at(1, 0, 0), off, SourceTransition::CutMidpoint, BoxAction::Exit},
      {"new input, cut", on_at(1, 0, 0), on_at(2, 0, 0), SourceTransition::CutMidpoint, BoxAction::SourceCut},
      {"new input, hide-cut", on_at(1, 0, 0), on_at(2, 50, 0), SourceTransition::HideCut, BoxAction::HideCut},
  };
  for (const auto &c : cases) {
    Motion motion = default_motion();
    motion.boxes[2].source_transition = c.transition;
    Layout from;
    Layout to;
    // Only box 2 differs between the layouts. The others hold the same default pose at both ends,
    // so the count below is 0 or 1.
    from[2] = c.from;
    to[2] = c.to;
    const RecallPlan plan = plan_recall(from, to, motion);
    EXPECT_EQ(plan.actions[2], c.expected) << c.name;
    EXPECT_EQ(changed_box_count(plan), c.expected == BoxAction::Unchanged ? 0 : 1) << c.name;
  }
}

TEST(FrameLayout, NegativeTimingsCountAsZero) {
  Motion motion = default_motion();
  // Taken as they stand, these values would end the window at -350 ms. Counted as 0 they give the
  // window [0, 0]: the box is on its target at 0 ms and still on its old pose at -1 ms.
  motion.boxes[0].delay_ms = -300;
  motion.boxes[0].duration_ms = -50;
  Layout from;
  Layout to;
  from[0] = on_at(1, 0, 0);
  to[0] = on_at(2, 800, 0);
  const RecallPlan plan = plan_recall(from, to, motion);
  EXPECT_EQ(plan_duration_ms(plan), 0);
  EXPECT_EQ(frame_layout(plan, 0), to);
  EXPECT_EQ(frame_layout(plan, -1)[0], from[0]);
}

TEST(FrameLayout, CutPointOutsideTheWindowStillEndsOnTheNewInput) {
  struct Case {
    double cut_point;
    double elapsed;
    int expected_source;
  };
  // The rows rely on the default window of box 0 running from 0 to 1000 ms. A cut point of 1.5
  // acts as 1, so the old input lasts through 999 ms and the new one shows at 1000. A cut point of
  // -1 acts as 0, so the new input shows at 0 ms, but not at -1 ms, before the window has started.
  const Case cases[] = {
      {1.5, 999, 1}, {1.5, 1000, 2}, {-1, 0, 2}, {-1, -1, 1}, {0, 0, 2}, {1, 999, 1},
  };
  for (const auto &c : cases) {
    Motion motion = default_motion();
    motion.boxes[0].cut_point = c.cut_point;
    Layout from;
    Layout to;
    from[0] = on_at(1, 0, 0);
    to[0] = on_at(2, 800, 0);
    const RecallPlan plan = plan_recall(from, to, motion);
    EXPECT_EQ(frame_layout(plan, c.elapsed)[0].source, c.expected_source)
        << "cut point " << c.cut_point << " at " << c.elapsed;
  }
}

TEST(FrameLayout, NothingChangesWhenTheTargetIsOnAir) {
  Layout layout;
  layout[1] = on_at(3, 100, -100);
  const RecallPlan plan = plan_recall(layout, layout, default_motion());
  EXPECT_EQ(changed_box_count(plan), 0);
  // An unchanged box adds no time, whatever window the motion gives it.
  EXPECT_EQ(plan_duration_ms(plan), 0);
  EXPECT_EQ(frame_layout(plan, 0), layout);
}

} // namespace
} // namespace isoquad::core
