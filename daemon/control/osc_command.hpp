#pragma once

// What a cue program or control surface asks of the daemon over OSC, read from one packet (a UDP
// datagram, or a packet of a TCP stream). The bytes are read by liblo (Debian's OSC library);
// this only checks that the address and the arguments make one of the daemon's commands:
//   /isoquad/recall/name ,s [duration]   the preset of that name
//   /isoquad/recall/id ,s [duration]     the preset of that id
//   /isoquad/recall/next ,i [duration]   the next preset of SuperSource i (0 or 1)
//   /isoquad/recall/previous ,i [duration]
// A duration is a number of milliseconds (an int32, int64, float or double) that replaces the
// stored master duration for this recall. Over UDP, whose sender address anyone can forge, an
// access key comes first, as a string, before those arguments:
//   /isoquad/recall/name ,ss KEY "Two Up"
// Pure: bytes in, a command or the reason out; a reason never quotes the key.

#include "common/result.hpp"
#include "model/preset_steps.hpp"
#include "model/records.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace isoquad::daemon {

struct OscRecallByName {
  std::string name;
  std::optional<int> duration_ms;
};

struct OscRecallById {
  std::string id;
  std::optional<int> duration_ms;
};

struct OscRecallStep {
  int super_source_id = 0;
  PresetStep step = PresetStep::Next;
  std::optional<int> duration_ms;
};

using OscCommand = std::variant<OscRecallByName, OscRecallById, OscRecallStep>;

/// Whether a packet's first argument is an access key: over UDP it is, over TCP (where the
/// connection's address was judged when it was accepted) it is not.
enum class OscKey { None, First };

struct OscRequest {
  /// The access key the packet carries; empty without OscKey::First.
  std::string key;
  OscCommand command;
};

[[nodiscard]] Result<OscRequest> decode_osc(std::span<const std::uint8_t> packet, OscKey key);

} // namespace isoquad::daemon
