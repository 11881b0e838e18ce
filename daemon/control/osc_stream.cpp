/*
 * Cuts one connection's bytes into OSC packets, a byte at a time, so a read may end anywhere, even
 * inside an escape or a length. take() lets the first byte fix the framing and passes each byte to
 * that framing's method; the unfinished packet and its state stay in members between calls.
 */
#include "control/osc_stream.hpp"

#include <string>

namespace isoquad::daemon {
namespace {

constexpr std::uint8_t END = 0xC0;
constexpr std::uint8_t ESC = 0xDB;
constexpr std::uint8_t ESC_END = 0xDC;
constexpr std::uint8_t ESC_ESC = 0xDD;

Error too_long(std::size_t max_packet) {
  return Error{"an OSC packet on the stream is longer than " + std::to_string(max_packet) + " bytes"};
}

} // namespace

OscStreamPackets OscStreamReader::take(std::span<const std::uint8_t> bytes) {
  OscStreamPackets taken;
  for (const std::uint8_t byte : bytes) {
    if (m_failure)
      break;
    if (!m_framing)
      m_framing = byte == 0 ? OscFraming::LengthPrefix : OscFraming::Slip;
    Status read = *m_framing == OscFraming::Slip ? take_slip(byte, taken.packets)
                                                 : take_length_prefixed(byte, taken.packets);
    if (!read.ok())
      m_failure = read.error();
  }
  taken.failure = m_failure;
  return taken;
}

Status OscStreamReader::take_slip(std::uint8_t byte, std::vector<std::vector<std::uint8_t>> &packets) {
  if (m_escaped) {
    m_escaped = false;
    if (byte != ESC_END && byte != ESC_ESC)
      return Error{"the OSC stream's SLIP framing has an escape byte before a byte it does not escape"};
    byte = byte == ESC_END ? END : ESC;
  } else if (byte == ESC) {
    m_escaped = true;
    return Status::success();
  } else if (byte == END) {
    // Nothing is gathered when this END opens a packet or repeats the one before.
    if (!m_packet.empty())
      packets.push_back(std::move(m_packet));
    m_packet.clear();
    return Status::success();
  }
  // Checked before adding, so a stream that never sends END cannot grow the packet past the limit.
  if (m_packet.size() >= m_max_packet)
    return too_long(m_max_packet);
  m_packet.push_back(byte);
  return Status::success();
}

Status OscStreamReader::take_length_prefixed(std::uint8_t byte,
                                             std::vector<std::vector<std::uint8_t>> &packets) {
  if (m_length_bytes < 4) {
    // The highest byte comes first: 0, 0, 1, 4 gives 260.
    m_length = (m_length << 8) | byte;
    if (++m_length_bytes < 4)
      return Status::success();
    if (m_length > m_max_packet)
      return too_long(m_max_packet);
    // Starts a new length; otherwise the next byte would count as content, and a packet of one
    // byte or more never matches a length of 0.
    if (m_length == 0)
      m_length_bytes = 0;
    return Status::success();
  }
  m_packet.push_back(byte);
  if (m_packet.size() == m_length) {
    packets.push_back(std::move(m_packet));
    m_packet.clear();
    m_length = 0;
    m_length_bytes = 0;
  }
  return Status::success();
}

} // namespace isoquad::daemon
