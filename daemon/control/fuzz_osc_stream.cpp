// Any bytes a TCP peer may send to the OSC port: the framing must neither crash, hang nor leak,
// must answer the same packets however the bytes are cut into reads, and never a packet longer
// than its limit or an empty one. Each packet is then read as a command, with and without a key.

#include "control/osc_command.hpp"
#include "control/osc_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

using namespace isoquad::daemon;

namespace {

constexpr std::size_t MAX_PACKET = 1024;

// The packets of `bytes` taken in reads of `chunk` bytes, and whether the stream ended in a fault.
std::pair<std::vector<std::vector<std::uint8_t>>, bool> read_all(std::span<const std::uint8_t> bytes,
                                                                 std::size_t chunk) {
  OscStreamReader reader(MAX_PACKET);
  std::vector<std::vector<std::uint8_t>> packets;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    auto taken = reader.take(bytes.subspan(at, std::min(chunk, bytes.size() - at)));
    packets.insert(packets.end(), taken.packets.begin(), taken.packets.end());
    if (taken.failure)
      return {std::move(packets), true};
  }
  return {std::move(packets), false};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0)
    return 0;
  // The first byte chooses how the rest is cut into reads.
  const std::size_t chunk = std::size_t{data[0]} % 17 + 1;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);
  const auto whole = read_all(stream, stream.size() + 1);
  const auto cut = read_all(stream, chunk);
  if (whole.second != cut.second)
    std::abort();
  // A fault is found at the same byte however the reads fall, so the packets before it agree.
  if (whole.first != cut.first)
    std::abort();
  for (const auto &packet : whole.first) {
    if (packet.empty() || packet.size() > MAX_PACKET)
      std::abort();
    (void)decode_osc(packet, OscKey::None);
    (void)decode_osc(packet, OscKey::First);
  }
  return 0;
}
