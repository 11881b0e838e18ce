#pragma once

// The switcher's UDP framing: a 12-byte header, then either nothing, the 8-byte hello
// payload, or a run of commands. Bytes in, values out; no sockets here.
//
// Header, big-endian:
//   0-1   flags (top 5 bits) | length of the whole packet (low 11 bits)
//   2-3   session id
//   4-5   the peer's packet id being acknowledged (with ACK)
//   6-7   first packet id to send again (with REQUEST_RESEND)
//   8-9   unused by us; clients send 0 (the hello carries 0x003a, as switchers expect)
//  10-11  this packet's id (with RELIABLE)

#include "common/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace isoquad::atem {

inline constexpr std::uint16_t DEFAULT_PORT = 9910;
inline constexpr std::size_t HEADER_SIZE = 12;
inline constexpr std::size_t COMMAND_HEADER_SIZE = 8;
// The largest packet we send. Switchers send up to 1422 bytes, so decoding accepts any
// length the 11-bit field can hold.
inline constexpr std::size_t MAX_PACKET_SIZE = 1416;
inline constexpr std::size_t MAX_LENGTH_FIELD = 0x07ff;
inline constexpr std::size_t HELLO_PAYLOAD_SIZE = 8;
// Packet ids count modulo 2^15.
inline constexpr std::uint16_t PACKET_ID_MODULUS = 0x8000;

enum PacketFlag : std::uint8_t {
  RELIABLE = 0x08, // the peer must acknowledge this packet's id
  HELLO = 0x10,
  RESEND = 0x20, // this packet was sent before
  REQUEST_RESEND = 0x40,
  ACK = 0x80,
};

// First byte of a hello payload.
enum class HelloOpcode : std::uint8_t {
  Connect = 0x01,
  Accepted = 0x02,
  Rejected = 0x03, // the switcher has no free connection slot
  Closing = 0x04,
  Closed = 0x05,
};

struct PacketHeader {
  std::uint8_t flags = 0;
  std::uint16_t session_id = 0;
  std::uint16_t acknowledged_id = 0;
  std::uint16_t resend_from_id = 0;
  std::uint16_t unused = 0;
  std::uint16_t packet_id = 0;

  [[nodiscard]] bool has(PacketFlag flag) const { return (flags & flag) != 0; }
  friend bool operator==(const PacketHeader &, const PacketHeader &) = default;
};

struct Packet {
  PacketHeader header;
  std::vector<std::uint8_t> payload;

  friend bool operator==(const Packet &, const Packet &) = default;
};

[[nodiscard]] std::vector<std::uint8_t> encode(const Packet &packet);

// Checks that the length field matches the datagram's size and that a hello carries its
// 8-byte payload.
[[nodiscard]] Result<Packet> decode_packet(std::span<const std::uint8_t> datagram);

// The hello answer's opcode and, when accepted, the session id the switcher assigned
// (its top bit set, as every later packet carries it).
struct HelloAnswer {
  HelloOpcode opcode = HelloOpcode::Connect;
  std::uint16_t session_id = 0;
};

[[nodiscard]] Packet make_hello(std::uint16_t client_session_id);
[[nodiscard]] Result<HelloAnswer> decode_hello(const Packet &packet);
[[nodiscard]] Packet make_hello_answer(std::uint16_t client_session_id, HelloOpcode opcode,
                                       std::uint16_t assigned_session_id);

// A command inside a packet's payload; payload excludes the 8-byte command header.
struct CommandView {
  std::array<char, 4> name{};
  std::span<const std::uint8_t> payload;

  [[nodiscard]] bool is(const char (&four)[5]) const {
    return name[0] == four[0] && name[1] == four[1] && name[2] == four[2] && name[3] == four[3];
  }
  [[nodiscard]] std::string name_text() const { return std::string(name.begin(), name.end()); }
};

// Splits a run of commands; any length that does not fit the run is an error.
[[nodiscard]] Result<std::vector<CommandView>> decode_commands(std::span<const std::uint8_t> payload);

// A whole command, header included.
[[nodiscard]] std::vector<std::uint8_t> encode_command(const char (&name)[5],
                                                       std::span<const std::uint8_t> payload);

// Groups whole commands into as few payloads as fit MAX_PACKET_SIZE, keeping their order.
// A command too large for any packet is an error.
[[nodiscard]] Result<std::vector<std::vector<std::uint8_t>>>
pack_commands(std::span<const std::vector<std::uint8_t>> commands);

// Packet ids wrap; `id` counts as already covered by `acknowledged` when it lies at most
// half the id space behind it.
[[nodiscard]] bool is_covered_by(std::uint16_t acknowledged, std::uint16_t id);
[[nodiscard]] std::uint16_t next_packet_id(std::uint16_t id);

} // namespace isoquad::atem
