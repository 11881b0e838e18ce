#pragma once

// How a recall takes a SuperSource's look from what is on air to what a preset sets, frame by
// frame; the page's preview plays the same (testdata/look-frames.json holds worked frames).
//
//  - The art's clip and gain and the SuperSource border's numbers move over the master duration
//    (from 0), eased as the boxes are when all four share one easing and "ease-in-out-cubic"
//    otherwise. A box's border moves over that box's own window, with its easing.
//  - Hue and the light's direction go the shorter way round their circle of 3600.
//  - A border switched on appears at the start of its window, one switched off goes at its end; a
//    new bevel likewise shows at the start, and a bevel of "none" at the end.
//  - The art's sources, placement, pre-multiply and invert change at one moment: the recall's first
//    frame, or its last when the motion says "end".
// Every number is rounded as the boxes' are, and the frame at or after a window's end is its target.

#include "look.hpp"
#include "motion.hpp"

namespace isoquad::core {

/// When the last part of the look that changes has arrived, in ms from the start (0 when nothing
/// changes). `from` and `to` must have the same parts.
[[nodiscard]] double look_duration_ms(const Look &from, const Look &to, const Motion &motion);

/// The look the switcher shows `elapsed_ms` into a recall that lasts `recall_duration_ms` (the art's
/// moment "end" is the recall's, which the boxes may make longer than the look's own windows).
[[nodiscard]] Look look_frame(const Look &from, const Look &to, const Motion &motion, double elapsed_ms,
                              double recall_duration_ms);

/// The easing of the parts of the look that belong to no single box.
[[nodiscard]] Easing look_easing(const Motion &motion);

/// `from` turned towards `to` by the eased share q along the shorter way round the circle (a half
/// turn goes the way to - from points), rounded and kept within 0 to FULL_TURN - 1.
[[nodiscard]] int turn_between(int from, int to, double q);

} // namespace isoquad::core
