#include "core/look_motion.hpp"

#include <algorithm>

namespace isoquad::core {
namespace {

struct Window {
  double delay = 0;
  double duration = 0;

  [[nodiscard]] double end() const { return delay + duration; }
};

// Negative times count as 0, as the boxes' do.
Window master_window(const Motion &motion) {
  return {0, static_cast<double>(std::max(0, motion.master_duration_ms))};
}

Window box_window(const BoxMotion &box) {
  return {static_cast<double>(std::max(0, box.delay_ms)), static_cast<double>(std::max(0, box.duration_ms))};
}

enum class Stage { Before, During, After };

struct Progress {
  Stage stage = Stage::Before;
  // Eased, during the window only.
  double eased = 0;
};

Progress progress_in(const Window &window, Easing easing, double elapsed_ms) {
  if (elapsed_ms < window.delay)
    return {Stage::Before, 0};
  if (window.duration <= 0 || elapsed_ms >= window.end())
    return {Stage::After, 1};
  return {Stage::During, ease((elapsed_ms - window.delay) / window.duration, easing)};
}

int between(int from, int to, double q) {
  return round_half_up(static_cast<double>(from) + (static_cast<double>(to) - from) * q);
}

template <typename Record, std::size_t N>
void move_numbers(Record &frame, const Record &from, const Record &to,
                  const std::array<IntegerField<Record>, N> &fields, double q) {
  for (const IntegerField<Record> &field : fields) {
    switch (field.motion) {
    case FieldMotion::Moves:
      frame.*field.member = between(from.*field.member, to.*field.member, q);
      break;
    case FieldMotion::TurnsRound:
      frame.*field.member = turn_between(from.*field.member, to.*field.member, q);
      break;
    case FieldMotion::AtArtChange:
      break;
    }
  }
}

Art art_frame(const Art &from, const Art &to, const Progress &progress, bool changed) {
  // The sources, placement, pre-multiply and invert all come from one end or the other.
  Art frame = changed ? to : from;
  switch (progress.stage) {
  case Stage::Before:
    frame.clip = from.clip;
    frame.gain = from.gain;
    break;
  case Stage::During:
    move_numbers(frame, from, to, ART_INTEGERS, progress.eased);
    break;
  case Stage::After:
    frame.clip = to.clip;
    frame.gain = to.gain;
    break;
  }
  return frame;
}

SuperSourceBorder border_frame(const SuperSourceBorder &from, const SuperSourceBorder &to,
                               const Progress &progress) {
  if (progress.stage != Stage::During)
    return progress.stage == Stage::Before ? from : to;
  SuperSourceBorder frame = from;
  move_numbers(frame, from, to, BORDER_INTEGERS, progress.eased);
  // What appears shows from the start, what goes stays to the end.
  frame.enabled = from.enabled || to.enabled;
  frame.bevel = to.bevel != Bevel::None ? to.bevel : from.bevel;
  return frame;
}

BoxBorder box_border_frame(const BoxBorder &from, const BoxBorder &to, const Progress &progress) {
  if (progress.stage != Stage::During)
    return progress.stage == Stage::Before ? from : to;
  BoxBorder frame = from;
  move_numbers(frame, from, to, BOX_BORDER_INTEGERS, progress.eased);
  frame.enabled = from.enabled || to.enabled;
  return frame;
}

// A part present at both ends that differs; parts present at one end only are taken as they are.
template <typename Part> bool moves(const std::optional<Part> &from, const std::optional<Part> &to) {
  return from && to && *from != *to;
}

} // namespace

int turn_between(int from, int to, double q) {
  int delta = to - from;
  if (delta > FULL_TURN / 2)
    delta -= FULL_TURN;
  else if (delta < -FULL_TURN / 2)
    delta += FULL_TURN;
  const int turned = round_half_up(static_cast<double>(from) + delta * q);
  return ((turned % FULL_TURN) + FULL_TURN) % FULL_TURN;
}

Easing look_easing(const Motion &motion) {
  const Easing first = motion.boxes[0].easing;
  const bool shared = std::all_of(motion.boxes.begin(), motion.boxes.end(),
                                  [first](const BoxMotion &box) { return box.easing == first; });
  return shared ? first : Easing::EaseInOutCubic;
}

double look_duration_ms(const Look &from, const Look &to, const Motion &motion) {
  double duration = 0;
  if (moves(from.art, to.art) || moves(from.border, to.border))
    duration = master_window(motion).end();
  for (std::size_t index = 0; index < BOX_COUNT; ++index) {
    if (moves(from.box_borders[index], to.box_borders[index]))
      duration = std::max(duration, box_window(motion.boxes[index]).end());
  }
  return duration;
}

Look look_frame(const Look &from, const Look &to, const Motion &motion, double elapsed_ms,
                double recall_duration_ms) {
  // The last frame is the target itself, whatever the rounding of the frames before it.
  if (elapsed_ms >= recall_duration_ms)
    return to;
  Look frame = to;
  const Progress whole = progress_in(master_window(motion), look_easing(motion), elapsed_ms);
  if (moves(from.art, to.art)) {
    // At "end" the art changes with the last frame, which is the target (above).
    const bool changed = motion.art_change == ArtChange::AtStart && elapsed_ms >= 0;
    frame.art = art_frame(*from.art, *to.art, whole, changed);
  }
  if (moves(from.border, to.border))
    frame.border = border_frame(*from.border, *to.border, whole);
  for (std::size_t index = 0; index < BOX_COUNT; ++index) {
    if (!moves(from.box_borders[index], to.box_borders[index]))
      continue;
    const BoxMotion &box = motion.boxes[index];
    frame.box_borders[index] = box_border_frame(*from.box_borders[index], *to.box_borders[index],
                                                progress_in(box_window(box), box.easing, elapsed_ms));
  }
  return frame;
}

} // namespace isoquad::core
