#pragma once

// What the event stream has told, and what it must tell next. Pure: the current state and the
// time go in, the events to send come out. Each part is told when it differs from what was told
// last; a SuperSource at most once per frame of the animation rate, so a recall at 50 Hz, or a
// panel that sends a change per pointer step, reaches a client as one event a frame, the latest
// state winning, and one that arrives within a frame of the last is held until that frame is over.
// A SuperSource is its boxes and its look: a border changed on another panel is told as a box moved
// there is. Layouts are told only while the switcher is connected: while it connects they arrive box by box.

#include "model/records.hpp"
#include "switcher/switcher.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace isoquad::daemon {

/// Everything a client can follow, as read at one moment.
struct LiveSnapshot {
  /// The status record without `updatedAt`.
  Json status = Json::object();
  Json inputs = Json::array();
  std::vector<SuperSourceState> super_sources;
  Json companion = Json::object();
  std::uint64_t presets_revision = 0;
};

struct LiveEvent {
  /// "status", "inputs", "superSource", "companion" or "presets".
  std::string name;
  Json data;

  friend bool operator==(const LiveEvent &, const LiveEvent &) = default;
};

class LiveState {
public:
  using Clock = std::chrono::steady_clock;

  /// The events that tell how `now_state` differs from what was told, in the order status,
  /// inputs, SuperSources (by id), Companion status, presets. `frame` is the animation rate's period.
  [[nodiscard]] std::vector<LiveEvent> update(const LiveSnapshot &now_state, Clock::time_point now,
                                              Clock::duration frame);
  /// Everything told so far, as events, in the same order: what a new client is told first.
  [[nodiscard]] std::vector<LiveEvent> everything() const;
  /// When update() must run again to tell a SuperSource held back within its frame.
  [[nodiscard]] std::optional<Clock::time_point> next_due() const;

private:
  struct Told {
    SuperSourceState source;
    Clock::time_point at;
    // A newer layout, waiting for the end of the frame in which the last was told.
    bool held = false;
  };

  bool m_started = false;
  Json m_status;
  Json m_inputs;
  Json m_companion;
  std::uint64_t m_presets_revision = 0;
  std::map<int, Told> m_super_sources;
  Clock::duration m_frame{};
};

} // namespace isoquad::daemon
