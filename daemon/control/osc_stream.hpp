#pragma once

// OSC over TCP: the packets of one connection's byte stream. Cue programs send OSC 1.1's framing,
// SLIP (RFC 1055): each packet ends with the byte END (0xC0), and most send an END before it too,
// so that a packet begins clean after line noise; an END inside a packet is sent as ESC ESC_END
// (0xDB 0xDC) and an ESC as ESC ESC_ESC (0xDB 0xDD). liblo sends OSC 1.0's framing unless told
// SLIP: each packet after its length as a 32-bit big-endian number. The stream's first byte tells
// them apart: a length's top byte is 0 for any packet the daemon takes, while a SLIP stream
// starts with END or with the packet itself ('/' or '#'). Pure: bytes in, packets out.

#include "common/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace isoquad::daemon {

enum class OscFraming { Slip, LengthPrefix };

struct OscStreamPackets {
  /// The packets completed, in order.
  std::vector<std::vector<std::uint8_t>> packets;
  /// Why the stream cannot be read further, after those packets; none while it can.
  std::optional<Error> failure;
};

class OscStreamReader {
public:
  /// Packets longer than `max_packet` bytes end the stream.
  explicit OscStreamReader(std::size_t max_packet) : m_max_packet(max_packet) {}

  /// Takes the next bytes of the stream and answers the packets they complete, in order; empty
  /// packets (two ENDs in a row, a length of 0) are skipped. After a fault (a packet too long, an
  /// ESC before anything but ESC_END or ESC_ESC) the stream cannot be read further: the packets
  /// completed before it are answered with it, and every later call answers the fault alone.
  [[nodiscard]] OscStreamPackets take(std::span<const std::uint8_t> bytes);

  /// The framing the stream's first byte chose; none before it arrived.
  [[nodiscard]] std::optional<OscFraming> framing() const { return m_framing; }

private:
  [[nodiscard]] Status take_slip(std::uint8_t byte, std::vector<std::vector<std::uint8_t>> &packets);
  [[nodiscard]] Status take_length_prefixed(std::uint8_t byte,
                                            std::vector<std::vector<std::uint8_t>> &packets);

  std::size_t m_max_packet;
  std::optional<OscFraming> m_framing;
  std::optional<Error> m_failure;
  std::vector<std::uint8_t> m_packet;
  // SLIP: the byte before was ESC.
  bool m_escaped = false;
  // Length-prefixed: the bytes of the length read so far, and the length once all four are.
  std::uint32_t m_length = 0;
  int m_length_bytes = 0;
};

} // namespace isoquad::daemon
