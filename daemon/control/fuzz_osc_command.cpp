// Any datagram a sender on the network may send to the OSC port: reading it must neither crash,
// hang nor leak, and a command it yields must hold only values the daemon accepts. It is read as
// both transports read it: with an access key first (UDP) and without (TCP).

#include "control/osc_command.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

using namespace isoquad::daemon;

namespace {

void check(const OscCommand &command) {
  const auto valid_duration = [](const std::optional<int> &duration) {
    return !duration || (*duration >= 0 && *duration <= 3'600'000);
  };
  if (const auto *by_name = std::get_if<OscRecallByName>(&command);
      by_name && !valid_duration(by_name->duration_ms))
    std::abort();
  if (const auto *by_id = std::get_if<OscRecallById>(&command); by_id && !valid_duration(by_id->duration_ms))
    std::abort();
  if (const auto *step = std::get_if<OscRecallStep>(&command);
      step && (step->super_source_id < 0 || step->super_source_id > MAX_SUPER_SOURCE_ID ||
               !valid_duration(step->duration_ms)))
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  for (const OscKey key : {OscKey::None, OscKey::First}) {
    const auto request = decode_osc(std::span(data, size), key);
    if (!request)
      continue;
    if (key == OscKey::None && !request->key.empty())
      std::abort();
    check(request->command);
  }
  return 0;
}
