#pragma once

// The client side of a switcher session as a pure state machine: datagrams and the time
// go in, datagrams to send and events come out. The caller owns the socket and the clock
// and calls tick() at next_deadline() or sooner; a caller that sleeps until then (or until a
// datagram arrives or it sends) misses nothing, and is never woken for nothing.
//
//  connect() ─ hello ─► Connecting ─ accepted ─► Dumping ─ InCm ─► Connected
//                          │ rejected ─► Rejected             │
//                          └─ 5 s silence, closing ───────────┴─► Disconnected

#include "packet.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace isoquad::atem {

using Millis = std::chrono::milliseconds;

enum class SessionState { Idle, Connecting, Dumping, Connected, Rejected, Disconnected };

[[nodiscard]] const char *to_text(SessionState state);

struct SessionTiming {
  Millis hello_interval{500};
  // Acknowledgements are cumulative: one per ack_batch packets, or ack_delay after the
  // first unacknowledged one.
  Millis ack_delay{5};
  std::size_t ack_batch = 16;
  Millis retransmit_after{100};
  // After this long with nothing heard from the switcher and nothing reliable sent to it, a
  // packet asking for an acknowledgement proves the switcher is still there.
  Millis keep_alive_interval{1000};
  Millis lost_after{5000};
};

struct SessionEvent {
  enum class Kind {
    // The state dump ended with InCm.
    Connected,
    // A run of commands, in the switcher's order, each delivered once.
    Commands,
    // The switcher acknowledged our packet packet_id.
    Acknowledged,
    Rejected,
    Disconnected,
  };
  Kind kind = Kind::Commands;
  std::vector<std::uint8_t> payload;
  std::uint16_t packet_id = 0;
  std::string message;
};

class Session {
public:
  // client_session_id is the caller's random pick; switchers tell clients apart by it
  // until they assign their own.
  explicit Session(std::uint16_t client_session_id, SessionTiming timing = {});

  void connect(Millis now);
  void receive(std::span<const std::uint8_t> datagram, Millis now);
  void tick(Millis now);

  // Sends whole commands in as few reliable packets as fit; returns the last packet's id.
  [[nodiscard]] Result<std::uint16_t> send(std::span<const std::vector<std::uint8_t>> commands, Millis now);

  // Tells the switcher we leave, freeing its slot, and ends the session.
  void close(Millis now);

  [[nodiscard]] std::vector<std::vector<std::uint8_t>> take_outgoing();
  [[nodiscard]] std::vector<SessionEvent> take_events();

  [[nodiscard]] SessionState state() const { return m_state; }
  [[nodiscard]] std::uint16_t session_id() const { return m_session_id; }
  // Sent and not yet acknowledged.
  [[nodiscard]] std::size_t in_flight() const { return m_in_flight.size(); }
  // The latest time tick() must run, and the earliest at which it has anything to do (an
  // acknowledgement, a retransmission, a keep-alive, a hello or the loss of the switcher);
  // nothing when the session has ended.
  [[nodiscard]] std::optional<Millis> next_deadline() const;

private:
  struct InFlight {
    std::uint16_t packet_id = 0;
    Packet packet;
    Millis last_sent{};
  };

  void receive_hello(const Packet &packet, Millis now);
  void receive_reliable(const Packet &packet, Millis now);
  void acknowledge_up_to(std::uint16_t acknowledged);
  void resend_from(std::uint16_t first, Millis now);
  void send_reliable(std::vector<std::uint8_t> payload, std::uint8_t extra_flags, Millis now);
  void send_ack();
  void send_hello_opcode(HelloOpcode opcode);
  [[nodiscard]] Millis keep_alive_due() const;
  void end(SessionState state, SessionEvent::Kind kind, std::string message);
  void emit(Packet packet);
  [[nodiscard]] bool is_open() const {
    return m_state == SessionState::Dumping || m_state == SessionState::Connected;
  }

  SessionTiming m_timing;
  SessionState m_state = SessionState::Idle;
  std::uint16_t m_client_session_id;
  std::uint16_t m_session_id;
  // Until the first packet after the hello answer, which fixes the session id for good.
  bool m_session_fixed = false;

  Millis m_connect_started{};
  Millis m_last_hello{};
  Millis m_last_heard{};
  Millis m_last_reliable_sent{};

  std::uint16_t m_last_received_id = 0;
  std::size_t m_unacknowledged_received = 0;
  std::optional<Millis> m_ack_due;

  std::uint16_t m_next_send_id = 1;
  std::deque<InFlight> m_in_flight;

  std::vector<std::vector<std::uint8_t>> m_outgoing;
  std::vector<SessionEvent> m_events;
};

} // namespace isoquad::atem
