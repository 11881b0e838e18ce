#include "model/preset_steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace isoquad::daemon {
namespace {

core::Layout layout(int x) {
  core::Layout boxes{};
  boxes[0].x = x;
  return boxes;
}

PresetRecord preset(const std::string &name, int super_source_id, int x) {
  PresetRecord record;
  record.id = name;
  record.name = name;
  record.super_source_id = super_source_id;
  record.super_source = layout(x);
  return record;
}

TEST(PresetSteps, NextAndPreviousWalkTheListOfOneSuperSource) {
  // B is a twin of A; D belongs to the other SuperSource.
  const std::vector<PresetRecord> library = {preset("A", 0, 10), preset("D", 1, 10), preset("B", 0, 10),
                                             preset("C", 0, 30)};
  struct Case {
    const char *label;
    std::optional<int> on_air_x;
    const char *next;
    const char *previous;
  };
  const std::vector<Case> cases = {
      {"nothing known on air", std::nullopt, "A", "C"},
      {"none of them on air", 99, "A", "C"},
      {"the first live one: its twin is passed over", 10, "C", "C"},
      {"the last one live: around to the start", 30, "A", "B"},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.label);
    const std::optional<core::Layout> on_air =
        item.on_air_x ? std::optional<core::Layout>(layout(*item.on_air_x)) : std::nullopt;
    EXPECT_EQ(step_preset(library, 0, on_air, PresetStep::Next)->name, item.next);
    EXPECT_EQ(step_preset(library, 0, on_air, PresetStep::Previous)->name, item.previous);
  }
  // The other SuperSource has one preset: it steps to itself.
  EXPECT_EQ(step_preset(library, 1, layout(10), PresetStep::Next)->name, "D");
  // All twins of what is on air: the next one, though nothing will change.
  EXPECT_EQ(step_preset({preset("A", 0, 5), preset("B", 0, 5)}, 0, layout(5), PresetStep::Next)->name, "B");
  EXPECT_EQ(step_preset({}, 0, std::nullopt, PresetStep::Next), std::nullopt);
  EXPECT_EQ(step_preset({preset("D", 1, 0)}, 0, std::nullopt, PresetStep::Previous), std::nullopt);
}

} // namespace
} // namespace isoquad::daemon
