#pragma once

// Planning a recall and the switcher's layout at any moment of it. Time goes in as
// milliseconds since the motion started; there is no clock here.

#include "layout.hpp"
#include "look.hpp"
#include "motion.hpp"

#include <array>
#include <string_view>

namespace isoquad::core {

// What a recall does to one box, judged from the on-air pose and the target pose.
enum class BoxAction {
  // Identical in every field: the box is left alone for the whole recall.
  Unchanged, // "unchanged"
  // Any other change of a box that is on at both ends with the same input, or of a box
  // that is off at both ends (it travels the same path, unseen).
  Move, // "move"
  // Off on air, on in the target: it comes in from its entry path.
  Enter, // "enter"
  // On on air, off in the target: it leaves along its exit path.
  Exit, // "exit"
  // On at both ends with another input under "cut-midpoint": it moves straight and the
  // input is cut at the cut point of its window.
  SourceCut, // "source-cut"
  // On at both ends with another input under "hide-cut": it leaves along its exit path
  // with the old input and comes back along its entry path with the new one.
  HideCut, // "hide-cut"
};

[[nodiscard]] std::string_view to_text(BoxAction action);

struct RecallPlan {
  Layout from{};
  Layout to{};
  Motion motion{};
  std::array<BoxAction, BOX_COUNT> actions{};
  // The look on air and the one the recall ends on: the same parts, those the preset sets taking
  // its values (see look_after); empty for a recall of boxes only.
  Look look_from{};
  Look look_to{};
};

[[nodiscard]] RecallPlan plan_recall(const Layout &on_air, const Layout &target, const Motion &motion);
/// A recall of the boxes and of the parts of the look `wanted` sets, from the layout and look on air.
[[nodiscard]] RecallPlan plan_recall(const Layout &on_air, const Look &look_on_air, const Layout &target,
                                     const Look &wanted, const Motion &motion);

// Boxes whose action is not Unchanged.
[[nodiscard]] int changed_box_count(const RecallPlan &plan);

// The layout the switcher shows elapsed_ms after the motion started. Each box moves
// within its own window [delay, delay + duration] (negative delays and durations count
// as 0) and each field is rounded as the preview rounds it. A box is exactly its target
// from the end of its window on, and its on-air pose before the window except for these:
//  - an entering box stays off until its window starts and is switched on at the window's
//    first frame, at the start of its entry path;
//  - a leaving box stays on until its window ends and is then switched off, its other
//    fields jumping (unseen) to the target's;
//  - a "cut-midpoint" box shows the new input once its window has started and its
//    progress has reached the cut point (clamped to 0..1);
//  - a "hide-cut" swap shows the old input up to half its window and the new one after.
[[nodiscard]] Layout frame_layout(const RecallPlan &plan, double elapsed_ms);

// The look the switcher shows elapsed_ms after the motion started (see look_motion.hpp); it is
// plan.look_to from the end of the recall on.
[[nodiscard]] Look frame_look(const RecallPlan &plan, double elapsed_ms);

// When the last changed box's window, or the last change of the look, ends (0 when nothing
// changes). The frame at or after it equals plan.to and plan.look_to, even for windows that end
// after the master duration.
[[nodiscard]] double plan_duration_ms(const RecallPlan &plan);

} // namespace isoquad::core
