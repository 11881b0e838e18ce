/*
 * Plays a recorded switcher to several clients at once: it answers their handshakes, sends each
 * the dump, and applies and reports the changes they ask for. receive() takes one datagram and
 * tick() runs the timers; both only queue encoded datagrams, which the caller has to collect with
 * take_outgoing(). The clients share one m_state, while m_dump stays as recorded and
 * current_dump() writes the present records into a copy of it. Before that, parse_dump() turns
 * text into payloads, in_generation() can rewrite them for another protocol, and from_dump()
 * builds the state from them.
 */
#include "simulator.hpp"

#include "core/atem/bytes.hpp"

#include <algorithm>
#include <utility>

namespace isoquad::atem_sim {

using namespace isoquad::atem;

namespace {

// Set in the session ids given to clients; m_next_session fills the low 15 bits, so the ids run
// from 0x8001 to 0xffff.
constexpr std::uint16_t ASSIGNED_SESSION_BIT = 0x8000;
// The protocols a dump is served in for a generation of borders.
constexpr ProtocolVersion BORDER_PER_SUPER_SOURCE_VERSION{2, 30};

// The borders a switcher has from the factory, as the recorded ones report them: switched off,
// white, of a medium width.
SuperSourceBorder factory_border(std::uint8_t super_source) {
  // The values are positional and follow the member order of SuperSourceBorder, so a member moved
  // there has to be moved here too.
  return SuperSourceBorder{super_source, false, 1, 50, 50, 0, 0, 0, 50, 0, 0, 1000, 360, 25};
}

SuperSourceBoxBorder factory_box_border(std::uint8_t super_source, std::uint8_t box) {
  return SuperSourceBoxBorder{super_source, box, false, 1638, 1638, 1638, 1638, 1638, 1638, 0, 0, 1000};
}

// Calls visit(name, whole command) for each command of a payload, as long as the lengths hold.
template <typename Visit> void each_command(std::span<const std::uint8_t> payload, Visit visit) {
  // Each command starts with its own 16-bit length, header included, and has its four-letter name
  // at byte 4. The visitor also gets the offset of the command, which current_dump() needs to
  // write a record back.
  std::size_t at = 0;
  while (at + COMMAND_HEADER_SIZE <= payload.size()) {
    const std::size_t length = bytes::read_u16(payload, at);
    // A length below the header size could be 0 and would keep the loop in place for good; one
    // beyond the payload would make subspan read outside it. Either ends the walk, and the
    // commands before it have been visited already.
    if (length < COMMAND_HEADER_SIZE || at + length > payload.size()) {
      break;
    }
    const std::span<const std::uint8_t> command = payload.subspan(at, length);
    visit(std::string_view(reinterpret_cast<const char *>(command.data() + 4), 4), command, at);
    at += length;
  }
}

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
  // A value no digit has, so the caller can test for a sign instead of a separate flag.
  return -1;
}

} // namespace

// Cuts the text line by line and reads two hex digits a byte. Blank lines yield no packet but are
// counted, so the number in an error is the one an editor shows. The first bad line fails the
// whole dump.
Result<std::vector<std::vector<std::uint8_t>>> parse_dump(std::string_view text) {
  std::vector<std::vector<std::uint8_t>> payloads;
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    // Without a final newline find() returns npos, which min() turns into the rest of the text;
    // the min() two lines on keeps remove_prefix() from going past the end in that case.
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
      // A last digit without a partner gets -1 and is refused like a wrong character: in "000c0"
      // the digit at index 4 stands alone.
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

// Applies the payloads in their recorded order to an empty state, so a later record of the same
// thing has the last word. The packet number in the error counts from 1.
Result<AtemSimulator> AtemSimulator::from_dump(std::vector<std::vector<std::uint8_t>> dump,
                                               SimulatorOptions options) {
  SwitcherState state;
  for (std::size_t i = 0; i < dump.size(); ++i) {
    if (Status status = apply_payload(state, dump[i]); !status.ok()) {
      return Error{"dump packet " + std::to_string(i + 1) + ": " + status.error().message};
    }
  }
  // The methods of the simulator dereference m_state.version without a check and rely on this
  // refusal.
  if (!state.version || !state.initialised) {
    return Error{"the dump lacks its protocol version (_ver) or its end (InCm)"};
  }
  return AtemSimulator(std::move(dump), std::move(state), options);
}

AtemSimulator::AtemSimulator(std::vector<std::vector<std::uint8_t>> dump, SwitcherState state,
                             SimulatorOptions options)
    : m_dump(std::move(dump)), m_state(std::move(state)), m_options(options) {}

// Sorts a datagram by how far its client has come: a hello, the acknowledgement that completes the
// handshake, or traffic in the assigned session. What fits none of these is dropped without an
// answer.
void AtemSimulator::receive(ClientKey from, std::span<const std::uint8_t> datagram, Millis now) {
  auto decoded = decode_packet(datagram);
  if (!decoded) {
    return;
  }
  const Packet &packet = *decoded;
  // Hellos go first, since a new client has no entry in m_clients yet and would be dropped by the
  // lookup below.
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
      // Set once, so a repeated acknowledgement in the hello session can't send the dump a second
      // time; from here on the packet has to carry the assigned session id.
      client.dumped = true;
      client.last_heard = now;
      send_dump(from, client, now);
    }
    return;
  }
  if (packet.header.session_id != client.session_id) {
    return;
  }
  // Only after the session check, so packets left over from an earlier session don't keep this
  // client from timing out.
  client.last_heard = now;
  if (packet.header.has(ACK)) {
    // Acknowledgements are cumulative and in_flight is in sending order, so popping from the front
    // is enough: with 4, 5 and 6 in flight, an acknowledgement of 5 removes 4 and 5.
    while (!client.in_flight.empty() &&
           is_covered_by(packet.header.acknowledged_id, client.in_flight.front().packet_id)) {
      client.in_flight.pop_front();
    }
  }
  if (packet.header.has(RELIABLE)) {
    const std::uint16_t id = packet.header.packet_id;
    // Packets are taken strictly in order. After 7, packet 8 is applied; 7 again is only
    // acknowledged once more, because the first acknowledgement may have been lost; 9 gets no
    // answer, so the client has to send it again after 8.
    if (id == next_packet_id(client.last_received_id)) {
      client.last_received_id = id;
      // Queued before the commands run, so the sender sees its acknowledgement ahead of the
      // reports its change causes.
      emit(from, Packet{PacketHeader{ACK, client.session_id, id, 0, 0, 0}, {}});
      receive_commands(packet.payload, now);
    } else if (is_covered_by(client.last_received_id, id)) {
      emit(from, Packet{PacketHeader{ACK, client.session_id, client.last_received_id, 0, 0, 0}, {}});
    }
  }
}

// Handles the opening and closing of a connection. The answers carry the session id the client
// used in its hello, and the newly assigned one travels inside the answer.
void AtemSimulator::receive_hello(ClientKey from, const Packet &packet, Millis now) {
  const auto hello = decode_hello(packet);
  if (!hello) {
    return;
  }
  const auto found = m_clients.find(from);
  if (hello->opcode == HelloOpcode::Closing) {
    // Closing needs the assigned session id, so a late one from an earlier connection of the same
    // address doesn't end the present one.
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
    // A repeated Connect of a handshake still open gets the same answer with the same assigned id,
    // instead of a second session. Setting last_answer restarts the wait before tick() repeats the
    // answer.
    if (!found->second.dumped && found->second.hello_session_id == packet.header.session_id) {
      found->second.last_answer = now;
      emit(from,
           make_hello_answer(packet.header.session_id, HelloOpcode::Accepted, found->second.session_id));
      return;
    }
    m_clients.erase(found); // the same address starting over
  }
  // Checked after an old entry of the same address is erased, so a client starting over doesn't
  // compete with itself for the last slot.
  if (m_clients.size() >= m_options.max_clients) {
    emit(from, make_hello_answer(packet.header.session_id, HelloOpcode::Rejected, 0));
    return;
  }
  Client client;
  client.hello_session_id = packet.header.session_id;
  client.session_id = static_cast<std::uint16_t>(ASSIGNED_SESSION_BIT | m_next_session);
  // Runs from 1 to 0x7fff and back to 1: 0x7fff % 0x7fff + 1 is 1. It is never 0 and never reaches
  // the bit of ASSIGNED_SESSION_BIT.
  m_next_session = static_cast<std::uint16_t>(m_next_session % 0x7fff + 1);
  client.last_heard = now;
  client.last_answer = now;
  client.last_ping = now;
  emit(from, make_hello_answer(client.hello_session_id, HelloOpcode::Accepted, client.session_id));
  m_clients.emplace(from, std::move(client));
}

// Applies the commands of one packet in order and collects a report for each that took effect. A
// command that is unknown, can't be decoded or names a missing target is skipped, and the rest
// still count.
void AtemSimulator::receive_commands(std::span<const std::uint8_t> payload, Millis now) {
  const auto commands = decode_commands(payload);
  if (!commands) {
    return;
  }
  std::vector<std::vector<std::uint8_t>> reports;
  for (const auto &command : *commands) {
    // A report stands for an applied change, so look_changes() leaves out commands that were
    // ignored.
    if (auto report = apply_look_change(command)) {
      ++m_look_changes;
      reports.push_back(std::move(*report));
      continue;
    }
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
    // Reports the whole record after the change, not just the fields that were sent.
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
    // A client still in its handshake needs no report: its dump is built from m_state later and
    // holds the change by then. The sender itself does get the report.
    if (!client.dumped) {
      continue;
    }
    for (const auto &report : *payloads) {
      // Each client gets its own copy, since packet ids and retransmission are kept per client.
      send_reliable(key, client, report, 0, now);
    }
  }
}

// Finds the present record, merges the change into it and encodes the result as the report. An
// empty answer stands for another command, one that can't be decoded, or a target the dump didn't
// have; m_state is then untouched.
std::optional<std::vector<std::uint8_t>> AtemSimulator::apply_look_change(const CommandView &command) {
  const ProtocolVersion version = *m_state.version;
  if (command.is("CSSc")) {
    const auto change = decode_properties_change(command.payload, version);
    if (!change) {
      return std::nullopt;
    }
    const auto art = m_state.arts.find(change->art.art.super_source);
    if (art == m_state.arts.end()) {
      return std::nullopt; // no such SuperSource: a switcher ignores it
    }
    art->second = apply_change(art->second, change->art);
    // The border stays empty from 2.28 on, where it has a command of its own.
    SuperSourceProperties properties{art->second, std::nullopt};
    // Before 2.28 the one border shares the art's command and its report.
    if (version < SUPER_SOURCE_ID_VERSION) {
      const auto border = m_state.borders.find(0);
      if (border != m_state.borders.end()) {
        border->second = apply_change(border->second, change->border);
        properties.border = border->second;
      }
    }
    return encode_properties_state(properties, version);
  }
  if (command.is("CSBd")) {
    const auto change = decode_border_change(command.payload);
    if (!change) {
      return std::nullopt;
    }
    const auto border = m_state.borders.find(change->border.super_source);
    // Before 2.28 the border is only changed through CSSc, so a CSBd is ignored even when border 0
    // exists.
    if (border == m_state.borders.end() || version < SUPER_SOURCE_ID_VERSION) {
      return std::nullopt;
    }
    border->second = apply_change(border->second, *change);
    return encode_border_state(border->second);
  }
  if (command.is("CSSB")) {
    const auto change = decode_box_border_change(command.payload);
    if (!change) {
      return std::nullopt;
    }
    const auto border = m_state.box_borders.find({change->border.super_source, change->border.box});
    if (border == m_state.box_borders.end()) {
      return std::nullopt;
    }
    border->second = apply_change(border->second, *change);
    return encode_box_border_state(border->second);
  }
  return std::nullopt;
}

// Drops silent clients first, then repeats what is unacknowledged, then pings. It needs to be
// called regularly, since no timer runs by itself.
void AtemSimulator::tick(Millis now) {
  for (auto it = m_clients.begin(); it != m_clients.end();) {
    Client &client = it->second;
    // With the default of 5000 ms, a client last heard at 1000 is dropped at 6000. Nothing is sent
    // to it; erase() returns the next entry, so the loop must not advance again.
    if (now - client.last_heard >= m_options.lost_after) {
      it = m_clients.erase(it);
      continue;
    }
    if (!client.dumped) {
      // The hello answer isn't in in_flight, so it has a timer of its own, last_answer.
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
        // The flag is set in the stored packet and stays there for later repeats; the packet id is
        // unchanged, which lets the client recognise a duplicate.
        sent.packet.header.flags = static_cast<std::uint8_t>(sent.packet.header.flags | RESEND);
        sent.last_sent = now;
        emit(it->first, sent.packet);
      }
    }
    // Any reliable packet sets last_ping, so a ping goes out only after a quiet interval. It is an
    // empty reliable packet, and the client's acknowledgement of it refreshes last_heard.
    if (now - client.last_ping >= m_options.ping_interval) {
      send_reliable(it->first, client, {}, ACK, now);
    }
    ++it;
  }
}

// Queues the whole dump at once, without waiting for acknowledgements between packets; tick()
// repeats those that stay unacknowledged.
void AtemSimulator::send_dump(ClientKey key, Client &client, Millis now) {
  for (auto &payload : current_dump()) {
    send_reliable(key, client, std::move(payload), 0, now);
  }
}

// Numbers, queues and remembers a packet until it is acknowledged. The caller passes ACK as an
// extra flag to send along the last id received.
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
  // Encoded before the packet is moved into in_flight on the next line; after that it holds no
  // payload to send.
  emit(key, packet);
  client.in_flight.push_back(Sent{packet.header.packet_id, std::move(packet), now});
}

std::vector<std::vector<std::uint8_t>> AtemSimulator::current_dump() const {
  // The recorded dump with every SuperSource command (boxes, art, borders) replaced by its record
  // as it is now; a record is only replaced by one of the same length, so the layout stays.
  const ProtocolVersion version = *m_state.version;
  // A copy, since m_dump is the template for each client that connects later.
  std::vector<std::vector<std::uint8_t>> dump = m_dump;
  for (auto &payload : dump) {
    // The visitor reads through a view of the payload, so new records are gathered first and
    // written once the walk is over.
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> replacements;
    each_command(payload, [&](std::string_view name, std::span<const std::uint8_t> command, std::size_t at) {
      const auto fields = command.subspan(COMMAND_HEADER_SIZE);
      std::optional<std::vector<std::uint8_t>> now;
      if (name == "SSBP") {
        // The recorded record is decoded only for its ids; the values come from m_state. If
        // decoding or the lookup fails, the recorded bytes stay.
        const auto box = decode_box_state(fields, version);
        const auto found = box ? m_state.boxes.find({box->super_source, box->box}) : m_state.boxes.end();
        if (found != m_state.boxes.end()) {
          now = encode_box_state(found->second, version);
        }
      } else if (name == "SSrc") {
        const auto properties = decode_properties_state(fields, version);
        const auto art = properties ? m_state.arts.find(properties->art.super_source) : m_state.arts.end();
        if (art != m_state.arts.end()) {
          SuperSourceProperties current{art->second, std::nullopt};
          if (version < SUPER_SOURCE_ID_VERSION && m_state.borders.contains(0)) {
            current.border = m_state.borders.at(0);
          }
          now = encode_properties_state(current, version);
        }
      } else if (name == "SSBd") {
        const auto border = decode_border_state(fields);
        const auto found = border ? m_state.borders.find(border->super_source) : m_state.borders.end();
        if (found != m_state.borders.end()) {
          now = encode_border_state(found->second);
        }
      } else if (name == "SSSB") {
        const auto border = decode_box_border_state(fields);
        const auto found = border ? m_state.box_borders.find({border->super_source, border->box})
                                  : m_state.box_borders.end();
        if (found != m_state.box_borders.end()) {
          now = encode_box_border_state(found->second);
        }
      }
      if (now && now->size() == command.size()) {
        replacements.emplace_back(at, std::move(*now));
      }
    });
    for (const auto &[at, record] : replacements) {
      // Equal lengths keep the offsets of the other replacements valid.
      std::copy(record.begin(), record.end(), payload.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  return dump;
}

std::optional<Generation> parse_generation(std::string_view text) {
  if (text == "8.0") {
    return Generation::BorderPerSuperSource;
  }
  if (text == "9.6") {
    return Generation::BorderPerBox;
  }
  return std::nullopt;
}

// Reads the dump into a state to learn its boxes and borders, builds the border records of the
// wanted kind, then copies the payloads with the version replaced and the old border commands left
// out.
Result<std::vector<std::vector<std::uint8_t>>>
in_generation(const std::vector<std::vector<std::uint8_t>> &dump, Generation generation) {
  SwitcherState state;
  for (const auto &payload : dump) {
    if (Status status = apply_payload(state, payload); !status.ok()) {
      return status.error();
    }
  }
  if (!state.version || *state.version < TOPOLOGY_MULTIVIEWER_VERSION) {
    return Error{"only a dump from protocol 2.30 on can be served in another generation; this one has " +
                 (state.version ? "protocol " + state.version->text() : std::string("no version"))};
  }
  const bool per_box = generation == Generation::BorderPerBox;
  const ProtocolVersion version = per_box ? BOX_BORDER_VERSION : BORDER_PER_SUPER_SOURCE_VERSION;

  // The borders of the generation, for every SuperSource with boxes, keeping the values known.
  std::vector<std::vector<std::uint8_t>> borders;
  // The keys are pairs of SuperSource and box. Per box, each key gives one record; per SuperSource
  // only box 0 does, so one with four boxes gets a single border. Values are looked up in the same
  // kind of border only and aren't converted from the other.
  for (const auto &[key, box] : state.boxes) {
    const auto [super_source, index] = key;
    if (per_box) {
      const auto known = state.box_borders.find(key);
      borders.push_back(encode_box_border_state(
          known != state.box_borders.end() ? known->second : factory_box_border(super_source, index)));
    } else if (index == 0) {
      const auto known = state.borders.find(super_source);
      borders.push_back(
          encode_border_state(known != state.borders.end() ? known->second : factory_border(super_source)));
    }
  }
  std::vector<std::vector<std::uint8_t>> rewritten;
  for (const auto &payload : dump) {
    std::vector<std::uint8_t> kept;
    bool ends_dump = false;
    each_command(payload, [&](std::string_view name, std::span<const std::uint8_t> command, std::size_t) {
      if (name == "SSBd" || name == "SSSB") {
        return;
      }
      ends_dump = ends_dump || name == "InCm";
      const auto record = name == "_ver" ? encode(VersionCommand{version})
                                         : std::vector<std::uint8_t>(command.begin(), command.end());
      kept.insert(kept.end(), record.begin(), record.end());
    });
    // The borders have to arrive before InCm, which marks the end of the dump, so they go in as
    // payloads of their own ahead of the one that holds it. Clearing them keeps a second InCm from
    // adding them again.
    if (ends_dump && !borders.empty()) {
      auto packed = pack_commands(borders);
      if (!packed) {
        return packed.error();
      }
      rewritten.insert(rewritten.end(), packed->begin(), packed->end());
      borders.clear();
    }
    // A payload that held nothing but border commands is left out instead of becoming an empty
    // packet.
    if (!kept.empty()) {
      rewritten.push_back(std::move(kept));
    }
  }
  return rewritten;
}

void AtemSimulator::emit(ClientKey to, const Packet &packet) {
  // Encoded at once, so a later change to the packet, such as the RESEND flag, doesn't reach a
  // datagram already queued.
  m_outgoing.push_back(Datagram{to, encode(packet)});
}

// Hands over the queue and leaves an empty one, so no datagram is given out twice.
std::vector<Datagram> AtemSimulator::take_outgoing() { return std::exchange(m_outgoing, {}); }

} // namespace isoquad::atem_sim
