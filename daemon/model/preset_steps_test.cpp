#include "model/preset_steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace isoquad::daemon {
namespace {

core::Layout boxes_at(int x) {
  core::Layout boxes{};
  boxes[0].x = x;
  return boxes;
}

SuperSourceLayout layout(int x, const core::Look &look = {}) { return {0, boxes_at(x), look}; }

PresetRecord preset(const std::string &name, int super_source_id, int x) {
  PresetRecord record;
  record.id = name;
  record.name = name;
  record.super_source_id = super_source_id;
  record.super_source = boxes_at(x);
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
    const std::optional<SuperSourceLayout> on_air =
        item.on_air_x ? std::optional<SuperSourceLayout>(layout(*item.on_air_x)) : std::nullopt;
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

TEST(PresetSteps, APresetIsOnAirWhenItsBoxesAndTheLookItSetsAreShown) {
  core::Look shown;
  shown.art = core::Art{3010, 3011, core::ArtPlacement::Background, false, 500, 700, false};
  shown.border = core::SuperSourceBorder{};
  shown.border->enabled = true;
  const SuperSourceLayout on_air = layout(10, shown);

  PresetRecord boxes_only = preset("boxes only", 0, 10);
  EXPECT_TRUE(is_on_air(boxes_only, on_air)) << "a preset without a look leaves the look alone";
  PresetRecord moved = preset("moved", 0, 11);
  moved.look = shown;
  EXPECT_FALSE(is_on_air(moved, on_air));

  PresetRecord same_look = preset("same look", 0, 10);
  same_look.look = shown;
  EXPECT_TRUE(is_on_air(same_look, on_air));
  PresetRecord other_art = same_look;
  other_art.name = "other art";
  other_art.look.art->placement = core::ArtPlacement::Foreground;
  EXPECT_FALSE(is_on_air(other_art, on_air));
  PresetRecord border_off = same_look;
  border_off.look.border->enabled = false;
  EXPECT_FALSE(is_on_air(border_off, on_air));
  // Box borders on a switcher with one border for the SuperSource: the recall passes them over.
  PresetRecord box_borders = preset("box borders", 0, 10);
  box_borders.look.box_borders[2] = core::BoxBorder{true, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_TRUE(is_on_air(box_borders, on_air));

  // Next steps past a preset whose look differs from the one on air only when the look is shown.
  const std::vector<PresetRecord> library = {same_look, other_art, boxes_only};
  EXPECT_EQ(step_preset(library, 0, on_air, PresetStep::Next)->name, "other art");
}

} // namespace
} // namespace isoquad::daemon
