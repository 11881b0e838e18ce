#pragma once

// Runs recalls: plans each from the layout on air and sends it to the switcher frame by frame.
// All recall state lives on one thread of its own (an Asio io_context), so a recall that
// arrives while another runs is planned from exactly the last frame sent, and the HTTP
// threads never wait on the switcher. Frames are due at absolute steady-clock deadlines
// (start + k / rate), so lateness never accumulates; a frame whose successor is already due
// is skipped rather than sent late, and counted as missed.

#include "common/result.hpp"
#include "core/recall.hpp"
#include "model/records.hpp"
#include "switcher/switcher.hpp"

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace isoquad::daemon {

class RecallAnimator {
public:
  using Clock = std::chrono::steady_clock;

  /// With a frame log, the timing of every frame of every live recall is appended to that file
  /// when the recall ends (one line per frame: recall number, frame number, microseconds after
  /// the start when it was due and when it was sent). The benchmarks read it.
  RecallAnimator(Switcher &switcher, std::optional<std::filesystem::path> frame_log);
  ~RecallAnimator();
  RecallAnimator(const RecallAnimator &) = delete;
  RecallAnimator &operator=(const RecallAnimator &) = delete;

  struct Started {
    core::RecallPlan plan;
    double duration_ms = 0;
  };

  /// The course of a live recall, as its listener hears it.
  struct Event {
    enum class Kind {
      Started,
      /// The last frame was sent.
      Finished,
      /// The switcher refused a frame; `error` says why.
      Failed,
      /// A newer recall of the same SuperSource took over before the end.
      Replaced,
    };
    Kind kind = Kind::Started;
    /// Counts the daemon's live recalls from 1.
    std::uint64_t number = 0;
    int super_source_id = 0;
    std::optional<std::string> preset_id;
    double duration_ms = 0;
    Clock::time_point start;
    std::string error;
  };
  /// The one listener told of every live recall's start and end, on the animation thread; it
  /// must only take note and return.
  void listen(std::function<void(const Event &)> listener);
  /// The live recalls running now, as their Started events; for a newcomer who missed them.
  [[nodiscard]] std::vector<Event> running() const;

  /// Plans a recall of SuperSource `super_source_id` from what is on air there now and answers
  /// the plan at once. Live, it then animates that SuperSource at `frame_rate_hz`, replacing any
  /// recall still running on it (a recall on another SuperSource runs on undisturbed); fails when
  /// the switcher is not connected or has no such SuperSource. In preview the switcher is never
  /// touched. The parts of the look `look` sets move with the boxes; the others stay as they are,
  /// and so do those the switcher does not have.
  /// `preset_id` names the preset recalled, when there is one, for the listener.
  [[nodiscard]] Result<Started> start(int super_source_id, const core::Layout &target, const core::Look &look,
                                      const core::Motion &motion, Liveness live, int frame_rate_hz,
                                      std::optional<std::string> preset_id = std::nullopt);

private:
  struct FrameTiming {
    std::int64_t frame = 0;
    std::int64_t due_us = 0;
    std::int64_t sent_us = 0;
  };
  struct Running {
    std::uint64_t number = 0;
    int super_source_id = 0;
    std::optional<std::string> preset_id;
    core::RecallPlan plan;
    double duration_ms = 0;
    int frame_rate_hz = 1;
    Clock::time_point start;
    std::int64_t frame = 0;
    core::Layout sent{};
    core::Look sent_look{};
    std::vector<FrameTiming> timings;
  };

  // Each SuperSource animates on its own timer, so recalls of both can overlap.
  struct Lane {
    explicit Lane(asio::io_context &io) : timer(io) {}
    asio::steady_timer timer;
    std::optional<Running> running;
  };

  [[nodiscard]] Result<Started> begin(int super_source_id, const core::Layout &target, const core::Look &look,
                                      const core::Motion &motion, Liveness live, int frame_rate_hz,
                                      std::optional<std::string> preset_id);
  [[nodiscard]] Lane &lane(int super_source_id);
  [[nodiscard]] Clock::time_point due(const Running &running, std::int64_t frame) const;
  void send_frame(Lane &lane, std::int64_t frame, Clock::time_point due_at);
  void schedule_next(Lane &lane);
  // Ends the lane's recall, telling the listener how (nothing while the daemon stops).
  void finish(Lane &lane, std::optional<Event::Kind> outcome, std::string error = {});
  void tell(const Running &running, Event::Kind kind, std::string error);

  Switcher &m_switcher;
  std::optional<std::filesystem::path> m_frame_log;
  asio::io_context m_io;
  asio::executor_work_guard<asio::io_context::executor_type> m_work;
  std::map<int, std::unique_ptr<Lane>> m_lanes;
  std::uint64_t m_recall_count = 0;
  mutable std::mutex m_listener_mutex;
  std::function<void(const Event &)> m_listener;
  // What running() answers, kept by the animation thread for the HTTP threads.
  mutable std::mutex m_running_mutex;
  std::map<int, Event> m_running;
  std::thread m_thread;
};

} // namespace isoquad::daemon
