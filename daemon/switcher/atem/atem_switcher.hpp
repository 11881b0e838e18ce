#pragma once

// The switcher backend for a real ATEM: the pure protocol session from core/atem driven by a
// UDP socket and a timer on a thread of its own. The thread sleeps until a datagram arrives, a
// frame is sent or the next thing falls due (the session's deadline, the next attempt at a lost
// switcher, a box or a part of the look the switcher never reported back), and not a moment more
// often: connected to a switcher that sends nothing of its own, it wakes only for the keep-alive
// and its answer. Readers answer the last state received; apply_frame sends all changed boxes of a
// frame as CSBP commands, and the changed fields of its art and borders in the commands of the
// switcher's generation, in one packet. Once connect() has named a switcher, a failed attempt or a
// lost connection is tried again by itself (see core/reconnection.hpp) until disconnect() or
// another connect().

#include "core/atem/session.hpp"
#include "core/atem/switcher_state.hpp"
#include "core/reconnection.hpp"
#include "switcher/atem/pending_look.hpp"
#include "switcher/switcher.hpp"

#include <asio.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

namespace isoquad::daemon {

class AtemSwitcher final : public Switcher {
public:
  // port: where switchers listen; tests point it at a simulator.
  explicit AtemSwitcher(std::uint16_t port = atem::DEFAULT_PORT, atem::SessionTiming timing = {});
  ~AtemSwitcher() override;
  AtemSwitcher(const AtemSwitcher &) = delete;
  AtemSwitcher &operator=(const AtemSwitcher &) = delete;

  // Connects to `host` on the port given at construction.
  [[nodiscard]] Status connect(const std::string &host) override;
  [[nodiscard]] Status connect(const std::string &host, std::uint16_t port);
  // Says goodbye to the switcher, freeing its slot, and stops trying it again; the status
  // becomes "disconnected".
  void disconnect();
  [[nodiscard]] SwitcherStatus status() const override;
  [[nodiscard]] std::vector<SwitcherInput> inputs() const override;
  [[nodiscard]] std::vector<SuperSourceState> super_sources() const override;
  [[nodiscard]] Status apply_frame(int super_source_id, const SuperSourceFrame &frame) override;
  void listen(std::function<void()> listener) override { m_changed.listen(std::move(listener)); }

  // Why the last attempt or connection ended; absent while connected, before any failure and
  // after a connect().
  [[nodiscard]] std::optional<std::string> last_error() const;
  // Packets sent for frames so far, and frames: one packet a frame is the goal.
  [[nodiscard]] std::size_t frame_packets() const;
  // Time from sending each frame packet to its acknowledgement, oldest first (the first 4,096
  // since the last call); clears them.
  [[nodiscard]] std::vector<std::chrono::microseconds> take_round_trips();

private:
  // A box as sent and not yet reported back by the switcher; it is what readers see meanwhile.
  // Reports of earlier frames may still arrive after the packet is acknowledged (they are
  // resent after a loss), so only a report of this very box ends it, or, for a switcher that
  // adjusted the value, some time after the acknowledgement.
  struct Pending {
    atem::SuperSourceBox box;
    std::uint16_t packet_id = 0;
    std::optional<atem::Millis> acknowledged_at;
  };

  using Clock = std::chrono::steady_clock;
  [[nodiscard]] atem::Millis now() const;
  void receive();
  // Does whatever has fallen due; on the IO thread, the caller holds m_mutex.
  void run_due_locked();
  // The earliest moment something falls due; nothing while nothing will by itself.
  [[nodiscard]] std::optional<atem::Millis> next_deadline_locked() const;
  // Sets the timer to next_deadline_locked(); on the IO thread after anything that may move it,
  // the caller holds m_mutex.
  void wake_at_next_deadline_locked();
  // Sends what the session has to send and sets the timer anew, on the IO thread; for the
  // threads that call connect(), disconnect() and apply_frame().
  void post_flush();
  // A new session with the switcher last named, from an empty state: whatever it showed before
  // may have changed while it was away. The caller holds m_mutex.
  void start_session_locked();
  // Runs the session's output and events; the caller holds m_mutex.
  void flush_locked();
  // Ends the session with a goodbye sent from the IO thread to where it was connected.
  void close_session_locked();
  void handle_events_locked();
  [[nodiscard]] atem::SuperSourceBox shown_box_locked(const std::pair<std::uint8_t, std::uint8_t> &key) const;
  // The commands that take a SuperSource's look from what readers see to `look`, for the fields
  // that differ, and the values they set; fails for a part the switcher does not have.
  struct LookChanges {
    std::vector<std::vector<std::uint8_t>> commands;
    std::optional<atem::SuperSourceArt> art;
    std::optional<atem::SuperSourceBorder> border;
    std::vector<atem::SuperSourceBoxBorder> box_borders;
  };
  [[nodiscard]] Result<LookChanges> look_changes_locked(std::uint8_t super_source,
                                                        const core::Look &look) const;

  const std::uint16_t m_port;
  const atem::SessionTiming m_timing;
  const Clock::time_point m_started = Clock::now();

  asio::io_context m_io;
  asio::executor_work_guard<asio::io_context::executor_type> m_work;
  asio::ip::udp::socket m_socket;
  asio::steady_timer m_timer;
  // When the timer is set to go off; absent while it waits for nothing.
  std::optional<atem::Millis> m_timer_set_for;
  std::array<std::uint8_t, 2048> m_buffer{};
  asio::ip::udp::endpoint m_from;

  mutable std::mutex m_mutex;
  std::mt19937 m_random{std::random_device{}()};
  std::optional<std::string> m_host;
  std::optional<asio::ip::udp::endpoint> m_endpoint;
  std::optional<atem::Session> m_session;
  atem::SwitcherState m_state;
  std::map<std::pair<std::uint8_t, std::uint8_t>, Pending> m_pending;
  PendingLook m_pending_look;
  std::optional<std::string> m_last_error;
  core::Reconnection m_reconnection;
  std::size_t m_frame_packets = 0;
  std::map<std::uint16_t, Clock::time_point> m_sent_at;
  std::vector<std::chrono::microseconds> m_round_trips;
  ChangeSignal m_changed;

  std::thread m_thread;
};

} // namespace isoquad::daemon
