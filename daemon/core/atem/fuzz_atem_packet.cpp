// Bytes from the network go through the packet decoder, the command splitter and every
// command decoder the daemon and the simulator use (the SuperSource's boxes, art and borders in
// each protocol generation); none may crash, whatever the bytes.

#include "core/atem/look_commands.hpp"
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
  for (const ProtocolVersion version :
       {ProtocolVersion{2, 22}, ProtocolVersion{2, 30}, ProtocolVersion{2, 32}}) {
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
      // The look's change commands, as the simulator reads them from a client.
      (void)decode_properties_change(command.payload, version);
      (void)decode_border_change(command.payload);
      (void)decode_box_border_change(command.payload);
    }
  }
  return 0;
}
