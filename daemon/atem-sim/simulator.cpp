#include "simulator.hpp"

#include "core/atem/bytes.hpp"

#include <algorithm>
#include <utility>

namespace isoquad::atem_sim {

using namespace isoquad::atem;

namespace {

constexpr std::uint16_t ASSIGNED_SESSION_BIT = 0x8000;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

} // namespace

Result<std::vector<std::vector<std::uint8_t>>> parse_dump(std::string_view text) {
  std::vector<std::vector<std::uint8_t>> payloads;
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
      line.remove_suffix(1);
    }
    if (line.empty()) {
      continue;
    }
    std::vector<std::uint8_t> payload;
    for (std::size_t at = 0; at < line.size(); at += 2) {
      const int high = hex_digit(line[at]);
      const int low = at + 1 < line.size() ? hex_digit(line[at + 1]) : -1;
      if (high < 0 || low < 0) {
        return Error{"dump line " + std::to_string(line_number) + " is not an even run of hex digits"};
      }
      payload.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    payloads.push_back(std::move(payload));
  }
  if (payloads.empty()) {
    return Error{"the dump has no packets"};
  }
  return payloads;
}

Result<AtemSimulator> AtemSimulator::from_dump(std::vector<std::vector<std::uint8_t>> dump,
                                               SimulatorOptions options) {
  SwitcherState state;
  for (std::size_t i = 0; i < dump.size(); ++i) {
    if (Status status = apply_payload(state, dump[i]); !status.ok()) {
      return Error{"dump packet " + std::to_string(i + 1) + ": " + status.error().message};
    }
  }
  if (!state.version || !state.initialised) {
    return Error{"the dump lacks its protocol version (_ver) or its end (InCm)"};
  }
  return AtemSimulator(std::move(dump), std::move(state), options);
}

AtemSimulator::AtemSimulator(std::vector<std::vector<std::uint8_t>> dump, SwitcherState state,
                             SimulatorOptions options)
    : m_dump(std::move(dump)), m_state(std::move(state)), m_options(options) {}

void AtemSimulator::receive(ClientKey from, std::span<const std::uint8_t> datagram, Millis now) {
  auto decoded = decode_packet(datagram);
  if (!decoded) {
    return;
  }
  const Packet &packet = *decoded;
  if (packet.header.has(HELLO)) {
    receive_hello(from, packet, now);
    return;
  }
  const auto found = m_clients.find(from);
  if (found == m_clients.end()) {
    return;
  }
  Client &client = found->second;
  if (!client.dumped) {
    // The acknowledgement of the hello answer, still in the client's own session.
    if (packet.header.has(ACK) && packet.header.session_id == client.hello_session_id) {
      client.dumped = true;
      client.last_heard = now;
      send_dump(from, client, now);
    }
    return;
  }
  if (packet.header.session_id != client.session_id) {
    return;
  }
  client.last_heard = now;
  if (packet.header.has(ACK)) {
    while (!client.in_flight.empty() &&
           is_covered_by(packet.header.acknowledged_id, client.in_flight.front().packet_id)) {
      client.in_flight.pop_front();
    }
  }
  if (packet.header.has(RELIABLE)) {
    const std::uint16_t id = packet.header.packet_id;
    if (id == next_packet_id(client.last_received_id)) {
      client.last_received_id = id;
      emit(from, Packet{PacketHeader{ACK, client.session_id, id, 0, 0, 0}, {}});
      receive_commands(packet.payload, now);
    } else if (is_covered_by(client.last_received_id, id)) {
      emit(from, Packet{PacketHeader{ACK, client.session_id, client.last_received_id, 0, 0, 0}, {}});
    }
  }
}

void AtemSimulator::receive_hello(ClientKey from, const Packet &packet, Millis now) {
  const auto hello = decode_hello(packet);
  if (!hello) {
    return;
  }
  const auto found = m_clients.find(from);
  if (hello->opcode == HelloOpcode::Closing) {
    if (found != m_clients.end() && found->second.session_id == packet.header.session_id) {
      emit(from, make_hello_answer(packet.header.session_id, HelloOpcode::Closed, 0));
      m_clients.erase(found);
    }
    return;
  }
  if (hello->opcode != HelloOpcode::Connect) {
    return;
  }
  if (found != m_clients.end()) {
    if (!found->second.dumped && found->second.hello_session_id == packet.header.session_id) {
      found->second.last_answer = now;
      emit(from,
           make_hello_answer(packet.header.session_id, HelloOpcode::Accepted, found->second.session_id));
      return;
    }
    m_clients.erase(found); // the same address starting over
  }
  if (m_clients.size() >= m_options.max_clients) {
    emit(from, make_hello_answer(packet.header.session_id, HelloOpcode::Rejected, 0));
    return;
  }
  Client client;
  client.hello_session_id = packet.header.session_id;
  client.session_id = static_cast<std::uint16_t>(ASSIGNED_SESSION_BIT | m_next_session);
  m_next_session = static_cast<std::uint16_t>(m_next_session % 0x7fff + 1);
  client.last_heard = now;
  client.last_answer = now;
  client.last_ping = now;
  emit(from, make_hello_answer(client.hello_session_id, HelloOpcode::Accepted, client.session_id));
  m_clients.emplace(from, std::move(client));
}

void AtemSimulator::receive_commands(std::span<const std::uint8_t> payload, Millis now) {
  const auto commands = decode_commands(payload);
  if (!commands) {
    return;
  }
  std::vector<std::vector<std::uint8_t>> reports;
  for (const auto &command : *commands) {
    if (!command.is("CSBP")) {
      continue;
    }
    const auto change = decode_box_change(command.payload, *m_state.version);
    if (!change) {
      continue;
    }
    const auto box = m_state.boxes.find({change->box.super_source, change->box.box});
    if (box == m_state.boxes.end()) {
      continue; // no such SuperSource or box: a switcher ignores it
    }
    box->second = apply_change(box->second, *change);
    ++m_box_changes;
    reports.push_back(encode_box_state(box->second, *m_state.version));
  }
  if (reports.empty()) {
    return;
  }
  auto payloads = pack_commands(reports);
  if (!payloads) {
    return;
  }
  for (auto &[key, client] : m_clients) {
    if (!client.dumped) {
      continue;
    }
    for (const auto &report : *payloads) {
      send_reliable(key, client, report, 0, now);
    }
  }
}

void AtemSimulator::tick(Millis now) {
  for (auto it = m_clients.begin(); it != m_clients.end();) {
    Client &client = it->second;
    if (now - client.last_heard >= m_options.lost_after) {
      it = m_clients.erase(it);
      continue;
    }
    if (!client.dumped) {
      if (now - client.last_answer >= m_options.retransmit_after) {
        client.last_answer = now;
        auto answer = make_hello_answer(client.hello_session_id, HelloOpcode::Accepted, client.session_id);
        answer.header.flags = static_cast<std::uint8_t>(answer.header.flags | RESEND);
        emit(it->first, answer);
      }
      ++it;
      continue;
    }
    for (auto &sent : client.in_flight) {
      if (now - sent.last_sent >= m_options.retransmit_after) {
        sent.packet.header.flags = static_cast<std::uint8_t>(sent.packet.header.flags | RESEND);
        sent.last_sent = now;
        emit(it->first, sent.packet);
      }
    }
    if (now - client.last_ping >= m_options.ping_interval) {
      send_reliable(it->first, client, {}, ACK, now);
    }
    ++it;
  }
}

void AtemSimulator::send_dump(ClientKey key, Client &client, Millis now) {
  for (auto &payload : current_dump()) {
    send_reliable(key, client, std::move(payload), 0, now);
  }
}

void AtemSimulator::send_reliable(ClientKey key, Client &client, std::vector<std::uint8_t> payload,
                                  std::uint8_t extra_flags, Millis now) {
  Packet packet;
  packet.header.flags = static_cast<std::uint8_t>(RELIABLE | extra_flags);
  packet.header.session_id = client.session_id;
  packet.header.packet_id = client.next_send_id;
  if ((extra_flags & ACK) != 0) {
    packet.header.acknowledged_id = client.last_received_id;
  }
  packet.payload = std::move(payload);
  client.next_send_id = next_packet_id(client.next_send_id);
  client.last_ping = now;
  emit(key, packet);
  client.in_flight.push_back(Sent{packet.header.packet_id, std::move(packet), now});
}

std::vector<std::vector<std::uint8_t>> AtemSimulator::current_dump() const {
  // The recorded dump with every SSBP replaced by the box as it is now; the layout and
  // so every length stay the same.
  std::vector<std::vector<std::uint8_t>> dump = m_dump;
  for (auto &payload : dump) {
    std::size_t at = 0;
    while (at + COMMAND_HEADER_SIZE <= payload.size()) {
      const std::size_t length = bytes::read_u16(payload, at);
      if (length < COMMAND_HEADER_SIZE || at + length > payload.size()) {
        break;
      }
      const std::span<const std::uint8_t> command(payload.data() + at, length);
      if (command[4] == 'S' && command[5] == 'S' && command[6] == 'B' && command[7] == 'P') {
        const auto box = decode_box_state(command.subspan(COMMAND_HEADER_SIZE), *m_state.version);
        if (box) {
          const auto now = m_state.boxes.find({box->super_source, box->box});
          if (now != m_state.boxes.end()) {
            const auto encoded = encode_box_state(now->second, *m_state.version);
            std::copy(encoded.begin(), encoded.end(), payload.begin() + static_cast<std::ptrdiff_t>(at));
          }
        }
      }
      at += length;
    }
  }
  return dump;
}

void AtemSimulator::emit(ClientKey to, const Packet &packet) {
  m_outgoing.push_back(Datagram{to, encode(packet)});
}

std::vector<Datagram> AtemSimulator::take_outgoing() { return std::exchange(m_outgoing, {}); }

} // namespace isoquad::atem_sim
