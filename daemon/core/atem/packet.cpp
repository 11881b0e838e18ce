/*
 * Converts between raw bytes and the values of the switcher's UDP protocol, without keeping any
 * state. On the way out, encode_command builds commands, pack_commands gathers them into payloads
 * and encode puts the header in front. On the way in, decode_packet checks and splits the
 * datagram, then decode_commands or decode_hello reads the payload, depending on the HELLO flag.
 * Malformed input comes back as an Error with a readable reason. The id helpers do the wrapping
 * arithmetic needed to match acknowledgements to sent packets.
 */
#include "packet.hpp"

#include "bytes.hpp"

#include <algorithm>

namespace isoquad::atem {

namespace {

// Selects the five flag bits of the first byte; its low three bits are the top of the length
// field.
constexpr std::uint8_t FLAG_MASK = 0xf8;
constexpr std::uint16_t CLIENT_HELLO_MARKER = 0x003a;
// Set on the session id in use but left out of the hello payload: make_hello_answer clears it and
// decode_hello puts it back.
constexpr std::uint16_t ASSIGNED_SESSION_BIT = 0x8000;

} // namespace

std::vector<std::uint8_t> encode(const Packet &packet) {
  const std::size_t size = HEADER_SIZE + packet.payload.size();
  std::vector<std::uint8_t> out(size, 0);
  const std::size_t flags = packet.header.flags & FLAG_MASK;
  // For a hello, flags 0x10 and size 20 give 0x1014. A size above 2047 would lose its upper bits
  // here and be refused by decode_packet, so callers must keep packets within that.
  bytes::write_u16(out, 0, static_cast<std::uint16_t>((flags << 8) | (size & MAX_LENGTH_FIELD)));
  bytes::write_u16(out, 2, packet.header.session_id);
  bytes::write_u16(out, 4, packet.header.acknowledged_id);
  bytes::write_u16(out, 6, packet.header.resend_from_id);
  bytes::write_u16(out, 8, packet.header.unused);
  bytes::write_u16(out, 10, packet.header.packet_id);
  std::copy(packet.payload.begin(), packet.payload.end(), out.begin() + HEADER_SIZE);
  return out;
}

Result<Packet> decode_packet(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < HEADER_SIZE) {
    return Error{"ATEM packet of " + std::to_string(datagram.size()) +
                 " bytes is shorter than its 12-byte header"};
  }
  const std::uint16_t first = bytes::read_u16(datagram, 0);
  const std::size_t length = first & MAX_LENGTH_FIELD;
  // Refuses both a cut-off datagram and one with extra bytes, so from here on the length and the
  // datagram size are interchangeable.
  if (length != datagram.size()) {
    return Error{"ATEM packet of " + std::to_string(datagram.size()) + " bytes says it is " +
                 std::to_string(length) + " bytes long"};
  }
  Packet packet;
  // A first word of 0x2814 splits into flags 0x28 and length 20.
  packet.header.flags = static_cast<std::uint8_t>((first >> 8) & FLAG_MASK);
  packet.header.session_id = bytes::read_u16(datagram, 2);
  packet.header.acknowledged_id = bytes::read_u16(datagram, 4);
  packet.header.resend_from_id = bytes::read_u16(datagram, 6);
  packet.header.unused = bytes::read_u16(datagram, 8);
  packet.header.packet_id = bytes::read_u16(datagram, 10);
  if (packet.header.has(HELLO) && length != HEADER_SIZE + HELLO_PAYLOAD_SIZE) {
    return Error{"ATEM hello packet is " + std::to_string(length) + " bytes long instead of 20"};
  }
  packet.payload.assign(datagram.begin() + HEADER_SIZE, datagram.end());
  return packet;
}

Packet make_hello(std::uint16_t client_session_id) {
  Packet packet;
  packet.header.flags = HELLO;
  packet.header.session_id = client_session_id;
  packet.header.unused = CLIENT_HELLO_MARKER;
  packet.payload.assign(HELLO_PAYLOAD_SIZE, 0);
  packet.payload[0] = static_cast<std::uint8_t>(HelloOpcode::Connect);
  return packet;
}

Result<HelloAnswer> decode_hello(const Packet &packet) {
  // A Packet can also be built by hand, so the size is checked again before payload[0] and the two
  // bytes at offset 2 are read.
  if (!packet.header.has(HELLO) || packet.payload.size() != HELLO_PAYLOAD_SIZE) {
    return Error{"ATEM packet is not a hello"};
  }
  const std::uint8_t opcode = packet.payload[0];
  // The opcodes run without gaps from 1 to 5, so a range check is enough to make the cast below
  // yield a named value.
  if (opcode < static_cast<std::uint8_t>(HelloOpcode::Connect) ||
      opcode > static_cast<std::uint8_t>(HelloOpcode::Closed)) {
    return Error{"ATEM hello has the unknown opcode " + std::to_string(opcode)};
  }
  HelloAnswer answer;
  answer.opcode = static_cast<HelloOpcode>(opcode);
  // With other opcodes the session id stays 0, so callers must look at the opcode before using it.
  if (answer.opcode == HelloOpcode::Accepted) {
    answer.session_id = static_cast<std::uint16_t>(bytes::read_u16(packet.payload, 2) | ASSIGNED_SESSION_BIT);
  }
  return answer;
}

Packet make_hello_answer(std::uint16_t client_session_id, HelloOpcode opcode,
                         std::uint16_t assigned_session_id) {
  Packet packet;
  packet.header.flags = HELLO;
  packet.header.session_id = client_session_id;
  packet.payload.assign(HELLO_PAYLOAD_SIZE, 0);
  packet.payload[0] = static_cast<std::uint8_t>(opcode);
  // With other opcodes the assigned id is ignored and its bytes stay zero. An id of 0x8005 is
  // written as 0x0005.
  if (opcode == HelloOpcode::Accepted) {
    bytes::write_u16(packet.payload, 2,
                     static_cast<std::uint16_t>(assigned_session_id & ~ASSIGNED_SESSION_BIT));
  }
  return packet;
}

// The views point into the given payload, whose bytes must stay alive and unchanged while they are
// used. An empty payload gives an empty list, not an error.
Result<std::vector<CommandView>> decode_commands(std::span<const std::uint8_t> payload) {
  std::vector<CommandView> commands;
  std::size_t at = 0;
  while (at < payload.size()) {
    if (payload.size() - at < COMMAND_HEADER_SIZE) {
      return Error{"ATEM command at byte " + std::to_string(at) + " has only " +
                   std::to_string(payload.size() - at) + " bytes, fewer than its 8-byte header"};
    }
    const std::size_t length = bytes::read_u16(payload, at);
    // The name is read before the length is judged so that the error can say which command was
    // bad.
    CommandView command;
    for (std::size_t i = 0; i < command.name.size(); ++i) {
      command.name[i] = static_cast<char>(payload[at + 4 + i]);
    }
    // A length of 0 would never move the loop on, and one below 8 would make the subtraction for
    // the subspan wrap. The upper bound keeps at within the payload, which the subtractions above
    // rely on.
    if (length < COMMAND_HEADER_SIZE || length > payload.size() - at) {
      return Error{"ATEM command " + command.name_text() + " at byte " + std::to_string(at) +
                   " has the impossible length " + std::to_string(length) + " (" +
                   std::to_string(payload.size() - at) + " bytes remain)"};
    }
    command.payload = payload.subspan(at + COMMAND_HEADER_SIZE, length - COMMAND_HEADER_SIZE);
    commands.push_back(command);
    at += length;
  }
  return commands;
}

// The array of 5 is four letters and the terminator, which isn't copied. Bytes 2 and 3 stay zero.
// The length field has 16 bits, so the whole command must not exceed 65535 bytes.
std::vector<std::uint8_t> encode_command(const char (&name)[5], std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out(COMMAND_HEADER_SIZE + payload.size(), 0);
  bytes::write_u16(out, 0, static_cast<std::uint16_t>(out.size()));
  for (std::size_t i = 0; i < 4; ++i) {
    out[4 + i] = static_cast<std::uint8_t>(name[i]);
  }
  std::copy(payload.begin(), payload.end(), out.begin() + COMMAND_HEADER_SIZE);
  return out;
}

Result<std::vector<std::vector<std::uint8_t>>>
pack_commands(std::span<const std::vector<std::uint8_t>> commands) {
  constexpr std::size_t capacity = MAX_PACKET_SIZE - HEADER_SIZE;
  std::vector<std::vector<std::uint8_t>> payloads;
  for (const auto &command : commands) {
    if (command.size() > capacity) {
      return Error{"ATEM command of " + std::to_string(command.size()) + " bytes does not fit in a packet"};
    }
    // Only the last payload is tried, even if an earlier one has room, because filling gaps would
    // change the order of the commands. With a capacity of 1404, sizes 700, 700, 4 and 1 give
    // payloads of 1404 and 1.
    if (payloads.empty() || payloads.back().size() + command.size() > capacity) {
      payloads.emplace_back();
    }
    payloads.back().insert(payloads.back().end(), command.begin(), command.end());
  }
  return payloads;
}

bool is_covered_by(std::uint16_t acknowledged, std::uint16_t id) {
  // The distance is taken modulo 0x8000: acknowledged 0 and id 0x7fff give 1, so that id is
  // covered, while 5 and 6 give 0x7fff, which is far too large.
  const auto behind = static_cast<std::uint16_t>((acknowledged - id) & (PACKET_ID_MODULUS - 1));
  // The comparison is strict: a distance of 0x3fff still counts as covered, 0x4000 no longer does.
  return behind < PACKET_ID_MODULUS / 2;
}

std::uint16_t next_packet_id(std::uint16_t id) {
  return static_cast<std::uint16_t>((id + 1) & (PACKET_ID_MODULUS - 1));
}

} // namespace isoquad::atem
