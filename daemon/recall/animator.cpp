/*
 * Animates the change from one SuperSource arrangement to another by sending the switcher one
 * frame per timer tick. start posts begin to the animation thread and blocks for its answer; begin
 * plans the recall, sends frame 0 and arms the timer, and from then on each timer handler sends a
 * frame and arms the next until finish clears the lane. Lanes and their frame state carry no lock
 * because only work run by m_io touches them. Other threads reach the listener and the m_running
 * copy, each behind its own mutex.
 */
#include "recall/animator.hpp"

#include "core/log_text.hpp"

#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <pthread.h>
#include <sched.h>

namespace isoquad::daemon {
namespace {

constexpr std::int64_t NANOSECONDS_PER_SECOND = 1'000'000'000;

std::int64_t microseconds_between(RecallAnimator::Clock::time_point from,
                                  RecallAnimator::Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

// A frame is due every 16 to 1000 ms and must not wait behind the HTTP workers or other
// programs on a busy machine. Where the system grants it (a real-time limit, or running with the
// right privilege) the animation thread gets a modest real-time priority; it sleeps between
// frames and does microseconds of work per frame. Elsewhere it keeps the normal priority.
void raise_priority() {
  sched_param parameters{};
  parameters.sched_priority = 10;
  (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
}

// Why a live recall cannot run now, so the operator knows whether to wait or to act.
std::string not_connected_reason(const SwitcherStatus &status) {
  const std::string switcher = status.host ? "the switcher " + *status.host : std::string("the switcher");
  if (status.connection == ConnectionState::Connecting && status.last_error)
    return "cannot recall: " + switcher + " is reconnecting (" + *status.last_error + ")";
  if (status.connection == ConnectionState::Connecting)
    return "cannot recall: " + switcher + " is still connecting";
  return "cannot recall: " + switcher + " is not connected";
}

} // namespace

// The thread starts inside the initializer list, so it relies on m_thread being declared last in
// the class: the members it uses are built before it runs. m_work keeps m_io.run() from returning
// while no recall has a timer pending.
RecallAnimator::RecallAnimator(Switcher &switcher, std::optional<std::filesystem::path> frame_log)
    : m_switcher(switcher), m_frame_log(std::move(frame_log)), m_work(asio::make_work_guard(m_io)),
      m_thread([this] {
        (void)pthread_setname_np(pthread_self(), "recall-frames");
        raise_priority();
        m_io.run();
      }) {}

RecallAnimator::~RecallAnimator() {
  asio::post(m_io, [this] {
    for (auto &[id, lane] : m_lanes) {
      lane->timer.cancel();
      finish(*lane, std::nullopt);
    }
  });
  m_work.reset();
  m_io.stop();
  m_thread.join();
}

// The lambda may capture by reference because this call blocks until begin has answered. It must
// not be called from the listener: that runs on the animation thread, which would then wait for
// work only it can do.
Result<RecallAnimator::Started> RecallAnimator::start(int super_source_id, const core::Layout &target,
                                                      const core::Look &look, const core::Motion &motion,
                                                      Liveness live, int frame_rate_hz,
                                                      std::optional<std::string> preset_id) {
  std::promise<Result<Started>> answer;
  auto future = answer.get_future();
  asio::post(m_io, [&] {
    answer.set_value(begin(super_source_id, target, look, motion, live, frame_rate_hz, std::move(preset_id)));
  });
  return future.get();
}

void RecallAnimator::listen(std::function<void(const Event &)> listener) {
  std::lock_guard lock(m_listener_mutex);
  m_listener = std::move(listener);
}

// Copies the events under the lock, in ascending SuperSource id, so the caller holds nothing that
// the animation thread may change.
std::vector<RecallAnimator::Event> RecallAnimator::running() const {
  std::lock_guard lock(m_running_mutex);
  std::vector<Event> events;
  for (const auto &[id, event] : m_running)
    events.push_back(event);
  return events;
}

// Updates m_running before it calls the listener, so a listener that asks running() already finds
// the new state. The first lock is released by then, but m_listener_mutex is held during the call,
// so the listener must not call listen().
void RecallAnimator::tell(const Running &running, Event::Kind kind, std::string error) {
  Event event;
  event.kind = kind;
  event.number = running.number;
  event.super_source_id = running.super_source_id;
  event.preset_id = running.preset_id;
  event.duration_ms = running.duration_ms;
  event.start = running.start;
  event.error = std::move(error);
  {
    std::lock_guard lock(m_running_mutex);
    if (kind == Event::Kind::Started)
      m_running[running.super_source_id] = event;
    else
      m_running.erase(running.super_source_id);
  }
  std::lock_guard lock(m_listener_mutex);
  if (m_listener)
    m_listener(event);
}

// A lane is made on first use and stays in the map. The unique_ptr keeps its address fixed when
// other lanes are added, which the reference held by a waiting timer handler depends on.
RecallAnimator::Lane &RecallAnimator::lane(int super_source_id) {
  auto &slot = m_lanes[super_source_id];
  if (!slot)
    slot = std::make_unique<Lane>(m_io);
  return *slot;
}

Result<RecallAnimator::Started> RecallAnimator::begin(int super_source_id, const core::Layout &target,
                                                      const core::Look &look, const core::Motion &motion,
                                                      Liveness live, int frame_rate_hz,
                                                      std::optional<std::string> preset_id) {
  const SwitcherStatus status = m_switcher.status();
  const bool connected = status.connection == ConnectionState::Connected;
  if (live == Liveness::Live && !connected)
    return Error{not_connected_reason(status)};

  Lane &current = lane(super_source_id);
  // A running recall has sent frames the switcher may not have reported back yet.
  std::optional<SuperSourceState> on_air =
      current.running ? std::optional<SuperSourceState>{SuperSourceState{
                            super_source_id, current.running->sent, current.running->sent_look}}
                      : find_super_source_state(m_switcher.super_sources(), super_source_id);
  // A preview with no known state plans from the target to itself, so it still gets an answer; a
  // live recall needs a real starting point.
  if (!on_air) {
    if (live == Liveness::Live)
      return Error{"cannot recall: the switcher has no SuperSource with id " +
                   std::to_string(super_source_id)};
    on_air = SuperSourceState{super_source_id, target, look};
  }

  Started started{core::plan_recall(on_air->boxes, on_air->look, target, look, motion), 0};
  started.duration_ms = core::plan_duration_ms(started.plan);
  // A preview leaves here, before the running recall is disturbed or a recall number is used up.
  if (live == Liveness::Preview)
    return started;

  // Cancelling comes before the lane is reused, and on_air is already a copy, so it outlives the
  // old recall that finish destroys here.
  current.timer.cancel();
  finish(current, Event::Kind::Replaced);
  Running &running = current.running.emplace();
  running.number = ++m_recall_count;
  running.super_source_id = super_source_id;
  running.preset_id = std::move(preset_id);
  running.plan = started.plan;
  running.duration_ms = started.duration_ms;
  // A rate of 0 or less becomes 1, because due and send_frame divide by it.
  running.frame_rate_hz = std::max(1, frame_rate_hz);
  running.sent = on_air->boxes;
  running.sent_look = on_air->look;
  running.start = Clock::now();
  // Started is told before frame 0 goes out, since that frame can already end the recall and tell
  // Finished or Failed.
  tell(running, Event::Kind::Started, {});
  send_frame(current, 0, running.start);
  // Frame 0 may have ended the recall, by a refusal or because the duration is 0; then there is
  // nothing left to schedule, and the reference `running` is dead.
  if (current.running)
    schedule_next(current);
  return started;
}

// Multiplies before dividing so that rounding does not add up over the frames. At 60 Hz frame 1 is
// due after 16,666,666 ns, and frame 3 after exactly 50,000,000 ns rather than three times the
// rounded step.
RecallAnimator::Clock::time_point RecallAnimator::due(const Running &running, std::int64_t frame) const {
  return running.start + std::chrono::nanoseconds(frame * NANOSECONDS_PER_SECOND / running.frame_rate_hz);
}

// Needs a running recall in the lane and may end it, so callers must check lane.running again
// afterwards.
void RecallAnimator::send_frame(Lane &lane, std::int64_t frame, Clock::time_point due_at) {
  Running &running = *lane.running;
  running.frame = frame;
  // The position follows from the frame number, not from the clock, so a late frame still shows
  // its planned place. At 60 Hz with a duration of 490 ms, frame 29 stands at 483.3 ms and frame
  // 30 at 500 ms, which makes frame 30 the last.
  const double elapsed_ms = static_cast<double>(frame) * 1000.0 / running.frame_rate_hz;
  const bool last = elapsed_ms >= running.duration_ms;
  // The last frame is the target itself, whatever the rounding of the frames before it.
  const core::Layout layout = last ? running.plan.to : core::frame_layout(running.plan, elapsed_ms);
  const core::Look look = last ? running.plan.look_to : core::frame_look(running.plan, elapsed_ms);

  SuperSourceFrame changes;
  // Compares with what was last sent and passes on only the boxes that differ, each with its index
  // so the switcher knows which one is meant.
  for (std::size_t index = 0; index < layout.size(); ++index) {
    if (layout[index] != running.sent[index])
      changes.boxes.push_back({index, layout[index]});
  }
  // Only the parts of the look that move in this frame go with it.
  const auto changed = [](const auto &now, const auto &before) {
    // An empty optional means "leave this part alone", both for a part the look does not set and
    // for one equal to what was sent before.
    return now && now != before ? now : std::nullopt;
  };
  changes.look.art = changed(look.art, running.sent_look.art);
  changes.look.border = changed(look.border, running.sent_look.border);
  for (std::size_t index = 0; index < look.box_borders.size(); ++index)
    changes.look.box_borders[index] = changed(look.box_borders[index], running.sent_look.box_borders[index]);
  // A frame that changes nothing makes no call to the switcher, yet it still counts for the
  // timings and can still be the last.
  if (!changes.boxes.empty() || !changes.look.empty()) {
    if (Status failure = m_switcher.apply_frame(running.super_source_id, changes); !failure.ok()) {
      std::cerr << core::log_line("recall " + std::to_string(running.number) + " of SuperSource " +
                                  std::to_string(running.super_source_id) + " stopped at frame " +
                                  std::to_string(frame) + ": " + failure.error().message)
                << std::flush;
      // finish destroys the Running that `running` refers to, so the log line is written first and
      // the function must return at once.
      finish(lane, Event::Kind::Failed, failure.error().message);
      return;
    }
    // Recorded only once the switcher has accepted the frame: the next comparison, and any recall
    // that replaces this one, start from here.
    running.sent = layout;
    running.sent_look = look;
  }
  if (m_frame_log)
    running.timings.push_back({frame, microseconds_between(running.start, due_at),
                               microseconds_between(running.start, Clock::now())});
  if (last)
    finish(lane, Event::Kind::Finished);
}

void RecallAnimator::schedule_next(Lane &lane) {
  // The number is captured by value so that the handler can tell its own recall from a later one
  // in the same lane.
  const std::uint64_t number = lane.running->number;
  lane.timer.expires_at(due(*lane.running, lane.running->frame + 1));
  lane.timer.async_wait([this, &lane, number](const asio::error_code &error) {
    // Cancelling a timer does not recall a handler that is already queued; that one arrives
    // without an error. The number check stops it from advancing the recall that took over.
    if (error || !lane.running || lane.running->number != number)
      return;
    // When the process was held up past more than one deadline, send the frame that is due now
    // rather than a burst of stale ones.
    const Clock::time_point now = Clock::now();
    std::int64_t frame = lane.running->frame + 1;
    // At 50 Hz frames are 20 ms apart. If frame 3 was the last sent and the handler runs at 105
    // ms, frame 4 (80 ms) is passed over because frame 5 (100 ms) is due, and frame 6 (120 ms)
    // ends the loop. Skipping beyond the end is fine: send_frame then sends the target.
    while (due(*lane.running, frame + 1) <= now)
      ++frame;
    send_frame(lane, frame, due(*lane.running, frame));
    if (lane.running)
      schedule_next(lane);
  });
}

// Does nothing on an idle lane, so begin can call it without checking. The reset comes last
// because both the event and the log lines are read from the recall it destroys.
void RecallAnimator::finish(Lane &lane, std::optional<Event::Kind> outcome, std::string error) {
  if (!lane.running)
    return;
  if (outcome)
    tell(*lane.running, *outcome, std::move(error));
  if (m_frame_log && !lane.running->timings.empty()) {
    std::ofstream log(*m_frame_log, std::ios::app);
    for (const FrameTiming &timing : lane.running->timings)
      log << lane.running->number << ' ' << timing.frame << ' ' << timing.due_us << ' ' << timing.sent_us
          << '\n';
  }
  lane.running.reset();
}

} // namespace isoquad::daemon
