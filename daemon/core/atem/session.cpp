#include "session.hpp"

#include <algorithm>
#include <utility>

namespace isoquad::atem {

const char *to_text(SessionState state) {
  switch (state) {
  case SessionState::Idle:
    return "idle";
  case SessionState::Connecting:
    return "connecting";
  case SessionState::Dumping:
    return "receiving state";
  case SessionState::Connected:
    return "connected";
  case SessionState::Rejected:
    return "rejected";
  case SessionState::Disconnected:
    return "disconnected";
  }
  return "unknown";
}

Session::Session(std::uint16_t client_session_id, SessionTiming timing)
    : m_timing(timing), m_client_session_id(static_cast<std::uint16_t>(client_session_id & 0x7fff)),
      m_session_id(m_client_session_id) {}

void Session::connect(Millis now) {
  m_state = SessionState::Connecting;
  m_session_id = m_client_session_id;
  m_session_fixed = false;
  m_connect_started = now;
  m_last_hello = now;
  m_last_heard = now;
  m_last_received_id = 0;
  m_unacknowledged_received = 0;
  m_ack_due.reset();
  m_next_send_id = 1;
  m_in_flight.clear();
  emit(make_hello(m_client_session_id));
}

void Session::receive(std::span<const std::uint8_t> datagram, Millis now) {
  if (m_state != SessionState::Connecting && !is_open()) {
    return;
  }
  auto decoded = decode_packet(datagram);
  if (!decoded) {
    return; // a stray or damaged datagram; the switcher resends what matters
  }
  const Packet &packet = *decoded;
  if (packet.header.has(HELLO)) {
    receive_hello(packet, now);
    return;
  }
  if (m_state == SessionState::Connecting) {
    return;
  }
  if (!m_session_fixed) {
    m_session_id = packet.header.session_id;
    m_session_fixed = true;
  } else if (packet.header.session_id != m_session_id) {
    return; // left over from an earlier session
  }
  m_last_heard = now;
  if (packet.header.has(ACK)) {
    acknowledge_up_to(packet.header.acknowledged_id);
  }
  if (packet.header.has(REQUEST_RESEND)) {
    resend_from(packet.header.resend_from_id, now);
  }
  if (packet.header.has(RELIABLE)) {
    receive_reliable(packet, now);
  }
}

void Session::receive_hello(const Packet &packet, Millis now) {
  const auto answer = decode_hello(packet);
  if (!answer) {
    return;
  }
  switch (answer->opcode) {
  case HelloOpcode::Accepted:
    if (packet.header.session_id != m_client_session_id) {
      return;
    }
    m_last_heard = now;
    if (m_state == SessionState::Connecting) {
      m_state = SessionState::Dumping;
      m_session_id = answer->session_id;
      m_last_received_id = packet.header.packet_id;
      m_last_reliable_sent = now;
    }
    // The answer is acknowledged under the id it was sent to, also when it comes again
    // because our first acknowledgement was lost.
    emit(Packet{PacketHeader{ACK, m_client_session_id, packet.header.packet_id, 0, 0, 0}, {}});
    return;
  case HelloOpcode::Rejected:
    if (m_state == SessionState::Connecting && packet.header.session_id == m_client_session_id) {
      end(SessionState::Rejected, SessionEvent::Kind::Rejected,
          "the switcher refused the connection: all its connection slots are in use");
    }
    return;
  case HelloOpcode::Closing:
    if (is_open()) {
      send_hello_opcode(HelloOpcode::Closed);
      end(SessionState::Disconnected, SessionEvent::Kind::Disconnected, "the switcher closed the connection");
    }
    return;
  case HelloOpcode::Closed:
  case HelloOpcode::Connect:
    return;
  }
}

void Session::receive_reliable(const Packet &packet, Millis now) {
  const std::uint16_t id = packet.header.packet_id;
  if (id == next_packet_id(m_last_received_id)) {
    m_last_received_id = id;
    if (!packet.payload.empty()) {
      const auto commands = decode_commands(packet.payload);
      const bool init_complete = commands && std::any_of(commands->begin(), commands->end(),
                                                         [](const CommandView &c) { return c.is("InCm"); });
      m_events.push_back(SessionEvent{SessionEvent::Kind::Commands, packet.payload, id, {}});
      if (init_complete && m_state == SessionState::Dumping) {
        m_state = SessionState::Connected;
        m_events.push_back(SessionEvent{SessionEvent::Kind::Connected, {}, id, {}});
      }
    }
  } else if (!is_covered_by(m_last_received_id, id)) {
    return; // past a gap: the switcher sends it again once the gap is filled
  }
  // New or a repeat whose acknowledgement was lost: either way it is acknowledged. A run of
  // packets (the state dump, a burst of changes) shares one acknowledgement; a packet that
  // carries nothing (the switcher's keep-alive) is acknowledged at once, since waiting to share
  // its acknowledgement would cost the caller a second wakeup for each one.
  ++m_unacknowledged_received;
  if (m_unacknowledged_received >= m_timing.ack_batch || packet.payload.empty()) {
    send_ack();
  } else if (!m_ack_due) {
    m_ack_due = now + m_timing.ack_delay;
  }
}

void Session::acknowledge_up_to(std::uint16_t acknowledged) {
  while (!m_in_flight.empty() && is_covered_by(acknowledged, m_in_flight.front().packet_id)) {
    m_events.push_back(SessionEvent{SessionEvent::Kind::Acknowledged, {}, m_in_flight.front().packet_id, {}});
    m_in_flight.pop_front();
  }
}

void Session::resend_from(std::uint16_t first, Millis now) {
  for (auto &sent : m_in_flight) {
    if (is_covered_by(sent.packet_id, first)) {
      sent.packet.header.flags = static_cast<std::uint8_t>(sent.packet.header.flags | RESEND);
      sent.last_sent = now;
      emit(sent.packet);
    }
  }
}

void Session::tick(Millis now) {
  if (m_state == SessionState::Connecting) {
    if (now - m_connect_started >= m_timing.lost_after) {
      end(SessionState::Disconnected, SessionEvent::Kind::Disconnected,
          "the switcher did not answer within " + std::to_string(m_timing.lost_after.count() / 1000) + " s");
      return;
    }
    if (now - m_last_hello >= m_timing.hello_interval) {
      m_last_hello = now;
      auto hello = make_hello(m_client_session_id);
      hello.header.flags = static_cast<std::uint8_t>(hello.header.flags | RESEND);
      emit(std::move(hello));
    }
    return;
  }
  if (!is_open()) {
    return;
  }
  if (now - m_last_heard >= m_timing.lost_after) {
    end(SessionState::Disconnected, SessionEvent::Kind::Disconnected,
        "no answer from the switcher for " + std::to_string(m_timing.lost_after.count() / 1000) + " s");
    return;
  }
  if (m_ack_due && *m_ack_due <= now) {
    send_ack();
  }
  for (auto &sent : m_in_flight) {
    if (now - sent.last_sent >= m_timing.retransmit_after) {
      sent.packet.header.flags = static_cast<std::uint8_t>(sent.packet.header.flags | RESEND);
      sent.last_sent = now;
      emit(sent.packet);
    }
  }
  if (now >= keep_alive_due()) {
    send_reliable({}, ACK, now);
  }
}

Result<std::uint16_t> Session::send(std::span<const std::vector<std::uint8_t>> commands, Millis now) {
  if (!is_open()) {
    return Error{std::string("cannot send to the switcher: the session is ") + to_text(m_state)};
  }
  auto payloads = pack_commands(commands);
  if (!payloads) {
    return payloads.error();
  }
  for (auto &payload : *payloads) {
    send_reliable(std::move(payload), 0, now);
  }
  return static_cast<std::uint16_t>((m_next_send_id + PACKET_ID_MODULUS - 1) & (PACKET_ID_MODULUS - 1));
}

void Session::close(Millis /*now*/) {
  if (is_open()) {
    send_hello_opcode(HelloOpcode::Closing);
  }
  if (m_state != SessionState::Rejected && m_state != SessionState::Disconnected) {
    m_state = SessionState::Disconnected;
  }
  m_in_flight.clear();
  m_ack_due.reset();
}

void Session::send_reliable(std::vector<std::uint8_t> payload, std::uint8_t extra_flags, Millis now) {
  Packet packet;
  packet.header.flags = static_cast<std::uint8_t>(RELIABLE | extra_flags);
  packet.header.session_id = m_session_id;
  packet.header.packet_id = m_next_send_id;
  if ((extra_flags & ACK) != 0) {
    packet.header.acknowledged_id = m_last_received_id;
  }
  packet.payload = std::move(payload);
  m_next_send_id = next_packet_id(m_next_send_id);
  m_last_reliable_sent = now;
  m_in_flight.push_back(InFlight{packet.header.packet_id, packet, now});
  emit(std::move(packet));
}

void Session::send_ack() {
  m_unacknowledged_received = 0;
  m_ack_due.reset();
  emit(Packet{PacketHeader{ACK, m_session_id, m_last_received_id, 0, 0, 0}, {}});
}

void Session::send_hello_opcode(HelloOpcode opcode) {
  Packet packet = make_hello_answer(m_session_id, opcode, 0);
  emit(std::move(packet));
}

void Session::end(SessionState state, SessionEvent::Kind kind, std::string message) {
  m_state = state;
  m_in_flight.clear();
  m_ack_due.reset();
  m_events.push_back(SessionEvent{kind, {}, 0, std::move(message)});
}

void Session::emit(Packet packet) { m_outgoing.push_back(encode(packet)); }

Millis Session::keep_alive_due() const {
  // Any packet from the switcher proves it is there, and any of ours (its keep-alives are
  // acknowledged) proves to it that we are: only a quiet interval both ways needs a keep-alive.
  return std::max(m_last_heard, m_last_reliable_sent) + m_timing.keep_alive_interval;
}

std::vector<std::vector<std::uint8_t>> Session::take_outgoing() { return std::exchange(m_outgoing, {}); }

std::vector<SessionEvent> Session::take_events() { return std::exchange(m_events, {}); }

std::optional<Millis> Session::next_deadline() const {
  if (m_state == SessionState::Connecting) {
    return std::min(m_last_hello + m_timing.hello_interval, m_connect_started + m_timing.lost_after);
  }
  if (!is_open()) {
    return std::nullopt;
  }
  Millis deadline = std::min(m_last_heard + m_timing.lost_after, keep_alive_due());
  if (m_ack_due) {
    deadline = std::min(deadline, *m_ack_due);
  }
  for (const auto &sent : m_in_flight) {
    deadline = std::min(deadline, sent.last_sent + m_timing.retransmit_after);
  }
  return deadline;
}

} // namespace isoquad::atem
