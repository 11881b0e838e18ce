// Bytes from the network go through the packet decoder, the command splitter and every
// command decoder the daemon uses; none may crash, whatever the bytes.

#include "core/atem/switcher_state.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace isoquad::atem;
  const std::span<const std::uint8_t> bytes(data, size);
  const auto packet = decode_packet(bytes);
  if (!packet) {
    return 0;
  }
  if (packet->header.has(HELLO)) {
    (void)decode_hello(*packet);
    return 0;
  }
  // The first command decides the version, so both layouts of every versioned command
  // are tried.
  for (const ProtocolVersion version : {ProtocolVersion{2, 22}, ProtocolVersion{2, 30}}) {
    SwitcherState state;
    state.version = version;
    (void)apply_payload(state, packet->payload);
    const auto commands = decode_commands(packet->payload);
    if (!commands) {
      continue;
    }
    for (const auto &command : *commands) {
      (void)decode_box_change(command.payload, version);
      (void)decode_topology(command.payload, version);
    }
  }
  return 0;
}
