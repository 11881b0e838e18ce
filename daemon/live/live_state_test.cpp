#include "live/live_state.hpp"

#include "model/records_json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace isoquad::daemon {
namespace {

using Clock = LiveState::Clock;
using namespace std::chrono_literals;

constexpr Clock::duration FRAME = 20ms;

core::Layout layout_at(int x) {
  core::Layout layout{};
  for (std::size_t index = 0; index < layout.size(); ++index) {
    layout[index].source = static_cast<int>(index) + 1;
    layout[index].x = x + static_cast<int>(index) * 100;
    layout[index].size = 500;
  }
  return layout;
}

LiveSnapshot snapshot(const std::string &connection, std::vector<int> super_source_x,
                      std::uint64_t revision = 0) {
  LiveSnapshot state;
  state.status = Json{{"mode", "mock"}, {"connection", connection}};
  state.inputs = Json::array({Json{{"id", 0}, {"shortName", "BLK"}, {"longName", "Black"}}});
  for (std::size_t id = 0; id < super_source_x.size(); ++id)
    state.super_sources.push_back({static_cast<int>(id), layout_at(super_source_x[id])});
  state.companion = Json{{"verifiedPresetIds", Json::array()}};
  state.presets_revision = revision;
  return state;
}

std::vector<std::string> names(const std::vector<LiveEvent> &events) {
  std::vector<std::string> result;
  for (const LiveEvent &event : events)
    result.push_back(event.name +
                     (event.name == "superSource" ? std::to_string(event.data["id"].get<int>()) : ""));
  return result;
}

TEST(LiveState, TellsEverythingFirstThenOnlyWhatChanged) {
  LiveState state;
  const Clock::time_point start{};
  using Names = std::vector<std::string>;
  EXPECT_EQ(names(state.update(snapshot("connecting", {}), start, FRAME)),
            (Names{"status", "inputs", "companion", "presets"}));
  EXPECT_TRUE(state.update(snapshot("connecting", {}), start + 1s, FRAME).empty()) << "nothing changed";

  // Each step changes the state the step before left.
  struct Step {
    const char *label;
    std::function<void(LiveSnapshot &)> change;
    Names told;
  };
  const std::vector<Step> steps = {
      {"a layout arriving while the switcher connects is not told yet",
       [](LiveSnapshot &now) {
         now.super_sources = {{0, layout_at(-30)}};
       },
       {}},
      {"connected with two SuperSources",
       [](LiveSnapshot &now) {
         now = snapshot("connected", {0, 0});
       },
       {"status", "superSource0", "superSource1"}},
      {"the second SuperSource moves",
       [](LiveSnapshot &now) { now.super_sources[1].boxes = layout_at(40); },
       {"superSource1"}},
      {"the first SuperSource's border is switched on by another panel",
       [](LiveSnapshot &now) {
         now.super_sources[0].look.border = core::SuperSourceBorder{};
         now.super_sources[0].look.border->enabled = true;
       },
       {"superSource0"}},
      {"and its art placed over the boxes",
       [](LiveSnapshot &now) {
         now.super_sources[0].look.art = core::Art{};
         now.super_sources[0].look.art->placement = core::ArtPlacement::Foreground;
       },
       {"superSource0"}},
      {"an input is renamed", [](LiveSnapshot &now) { now.inputs[0]["longName"] = "Noir"; }, {"inputs"}},
      {"a preset goes on air",
       [](LiveSnapshot &now) {
         now.companion["verifiedPresetIds"].push_back("3f2b6c1e-8a4d-4f1e-9c2b-7d5e8f9a0b1c");
       },
       {"companion"}},
      {"the library changes", [](LiveSnapshot &now) { now.presets_revision = 1; }, {"presets"}},
      {"the switcher is lost: its last layouts stay told",
       [](LiveSnapshot &now) {
         now.status["connection"] = "connecting";
         now.super_sources.clear();
       },
       {"status"}},
  };
  LiveSnapshot current = snapshot("connecting", {});
  Clock::time_point now = start + 1s;
  for (const Step &step : steps) {
    SCOPED_TRACE(step.label);
    now += 1s;
    step.change(current);
    EXPECT_EQ(names(state.update(current, now, FRAME)), step.told);
  }
  // A newcomer is told the last of each, the SuperSources as they were last seen.
  const std::vector<LiveEvent> everything = state.everything();
  EXPECT_EQ(names(everything),
            (Names{"status", "inputs", "superSource0", "superSource1", "companion", "presets"}));
  EXPECT_EQ(everything[2].data["border"]["enabled"], true);
  EXPECT_EQ(everything[2].data["art"]["placement"], "foreground");
  EXPECT_EQ(everything[3].data, super_source_state_json(1, layout_at(40), {}));
  EXPECT_EQ(everything[5].data, Json({{"revision", 1}}));
}

// A SuperSource is told at most once a frame; the latest layout wins, and one held back is told
// when its frame is over.
TEST(LiveState, ASuperSourceIsToldAtMostOnceAFrame) {
  LiveState state;
  Clock::time_point now{};
  (void)state.update(snapshot("connected", {0}), now, FRAME);
  struct Step {
    Clock::duration after;
    int x;
    std::optional<int> told_x;
    std::optional<Clock::duration> due_after_start;
  };
  const std::vector<Step> steps = {
      {25ms, 10, 10, std::nullopt},          // a frame since the last: told at once
      {5ms, 20, std::nullopt, 45ms},         // within the frame: held until it is over
      {5ms, 30, std::nullopt, 45ms},         // a newer layout replaces the held one
      {10ms, 30, 30, std::nullopt},          // the frame is over: the latest is told
      {1ms, 30, std::nullopt, std::nullopt}, // nothing new
      {2ms, 40, std::nullopt, 65ms},         // held again, until a frame after the last told
      {2ms, 30, std::nullopt, std::nullopt}, // back to what was told: nothing to tell
  };
  const Clock::time_point start = now;
  for (std::size_t index = 0; index < steps.size(); ++index) {
    SCOPED_TRACE("step " + std::to_string(index));
    now += steps[index].after;
    const std::vector<LiveEvent> told = state.update(snapshot("connected", {steps[index].x}), now, FRAME);
    if (steps[index].told_x) {
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(told[0].data, super_source_state_json(0, layout_at(*steps[index].told_x), {}));
    } else {
      EXPECT_TRUE(told.empty());
    }
    const auto due = state.next_due();
    EXPECT_EQ(due.has_value(), steps[index].due_after_start.has_value());
    if (due && steps[index].due_after_start) {
      EXPECT_EQ(*due - start, *steps[index].due_after_start);
    }
  }
}

} // namespace
} // namespace isoquad::daemon
