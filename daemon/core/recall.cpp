#include "core/recall.hpp"

#include "core/look_motion.hpp"

#include <algorithm>

namespace isoquad::core {

namespace {

// One end of a box's path. Off-screen ends have fractional x and y, so every field is
// kept as a double until the frame is rounded.
struct PathEnd {
  double x = 0;
  double y = 0;
  double size = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  double left = 0;
};

PathEnd end_at(const BoxPose &pose) {
  return {static_cast<double>(pose.x),          static_cast<double>(pose.y),
          static_cast<double>(pose.size),       static_cast<double>(pose.crop.top),
          static_cast<double>(pose.crop.right), static_cast<double>(pose.crop.bottom),
          static_cast<double>(pose.crop.left)};
}

PathEnd off_screen_end(const BoxPose &pose, Behavior behavior, ScaleFlag scale) {
  const OffScreenTarget target = off_screen_pose(pose, behavior, scale);
  PathEnd end = end_at(pose);
  end.x = target.x;
  end.y = target.y;
  end.size = target.size;
  return end;
}

int between(double from, double to, double q) { return round_half_up(from + (to - from) * q); }

// Geometry only; the caller decides enabled and source.
BoxPose pose_between(const PathEnd &from, const PathEnd &to, double q) {
  BoxPose pose;
  pose.x = between(from.x, to.x, q);
  pose.y = between(from.y, to.y, q);
  pose.size = between(from.size, to.size, q);
  pose.crop.top = between(from.top, to.top, q);
  pose.crop.right = between(from.right, to.right, q);
  pose.crop.bottom = between(from.bottom, to.bottom, q);
  pose.crop.left = between(from.left, to.left, q);
  return pose;
}

struct Window {
  double delay = 0;
  double duration = 0;
};

Window window_of(const BoxMotion &box) {
  return {static_cast<double>(std::max(0, box.delay_ms)), static_cast<double>(std::max(0, box.duration_ms))};
}

BoxAction action_for(const BoxPose &from, const BoxPose &to, const BoxMotion &box) {
  if (from == to) {
    return BoxAction::Unchanged;
  }
  if (!from.enabled && to.enabled) {
    return BoxAction::Enter;
  }
  if (from.enabled && !to.enabled) {
    return BoxAction::Exit;
  }
  if (from.enabled && from.source != to.source) {
    return box.source_transition == SourceTransition::HideCut ? BoxAction::HideCut : BoxAction::SourceCut;
  }
  return BoxAction::Move;
}

BoxPose box_frame(const BoxPose &from, const BoxPose &to, const BoxMotion &box, BoxAction action,
                  double elapsed_ms) {
  if (action == BoxAction::Unchanged) {
    return to;
  }
  const Window window = window_of(box);
  const bool started = elapsed_ms >= window.delay;
  double progress = started ? 1 : 0;
  if (window.duration > 0) {
    progress = std::clamp((elapsed_ms - window.delay) / window.duration, 0.0, 1.0);
  }
  // Ending on the target itself, not on a computed pose, is what guarantees the recall
  // lands exactly on the layout asked for (a leaving box's path ends off-screen).
  if (started && progress >= 1) {
    return to;
  }
  if (action == BoxAction::Enter && !started) {
    return from;
  }

  PathEnd path_from = end_at(from);
  PathEnd path_to = end_at(to);
  if (action == BoxAction::Enter) {
    path_from = off_screen_end(to, box.entry_behavior, entry_scale(box));
  } else if (action == BoxAction::Exit) {
    path_to = off_screen_end(from, box.exit_behavior, exit_scale(box));
  }
  const bool swap = action != BoxAction::Enter && action != BoxAction::Exit && from.source != to.source &&
                    box.source_transition == SourceTransition::HideCut;

  BoxPose frame;
  if (!swap) {
    frame = pose_between(path_from, path_to, ease(progress, box.easing));
  } else if (progress <= 0.5) {
    frame = pose_between(path_from, off_screen_end(from, box.exit_behavior, exit_scale(box)),
                         ease(2 * progress, box.easing));
  } else {
    frame = pose_between(off_screen_end(to, box.entry_behavior, entry_scale(box)), path_to,
                         ease(2 * progress - 1, box.easing));
  }

  switch (action) {
  case BoxAction::Enter:
    frame.enabled = true;
    frame.source = to.source;
    break;
  case BoxAction::Exit:
    frame.enabled = true;
    frame.source = from.source;
    break;
  default: {
    frame.enabled = to.enabled;
    const bool new_source =
        swap ? progress > 0.5 : started && progress >= std::clamp(box.cut_point, 0.0, 1.0);
    frame.source = new_source ? to.source : from.source;
    break;
  }
  }
  return frame;
}

} // namespace

std::string_view to_text(BoxAction action) {
  switch (action) {
  case BoxAction::Unchanged:
    return "unchanged";
  case BoxAction::Move:
    return "move";
  case BoxAction::Enter:
    return "enter";
  case BoxAction::Exit:
    return "exit";
  case BoxAction::SourceCut:
    return "source-cut";
  case BoxAction::HideCut:
    return "hide-cut";
  }
  return {};
}

RecallPlan plan_recall(const Layout &on_air, const Layout &target, const Motion &motion) {
  return plan_recall(on_air, Look{}, target, Look{}, motion);
}

RecallPlan plan_recall(const Layout &on_air, const Look &look_on_air, const Layout &target,
                       const Look &wanted, const Motion &motion) {
  RecallPlan plan{on_air, target, motion, {}, look_on_air, look_after(look_on_air, wanted)};
  for (std::size_t n = 0; n < BOX_COUNT; ++n) {
    plan.actions[n] = action_for(on_air[n], target[n], motion.boxes[n]);
  }
  return plan;
}

int changed_box_count(const RecallPlan &plan) {
  return static_cast<int>(std::count_if(plan.actions.begin(), plan.actions.end(),
                                        [](BoxAction a) { return a != BoxAction::Unchanged; }));
}

Layout frame_layout(const RecallPlan &plan, double elapsed_ms) {
  Layout layout;
  for (std::size_t n = 0; n < BOX_COUNT; ++n) {
    layout[n] = box_frame(plan.from[n], plan.to[n], plan.motion.boxes[n], plan.actions[n], elapsed_ms);
  }
  return layout;
}

Look frame_look(const RecallPlan &plan, double elapsed_ms) {
  return look_frame(plan.look_from, plan.look_to, plan.motion, elapsed_ms, plan_duration_ms(plan));
}

double plan_duration_ms(const RecallPlan &plan) {
  double duration = look_duration_ms(plan.look_from, plan.look_to, plan.motion);
  for (std::size_t n = 0; n < BOX_COUNT; ++n) {
    if (plan.actions[n] != BoxAction::Unchanged) {
      const Window window = window_of(plan.motion.boxes[n]);
      duration = std::max(duration, window.delay + window.duration);
    }
  }
  return duration;
}

} // namespace isoquad::core
