#include "control/osc_command.hpp"

#include <lo/lo_lowlevel.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace isoquad::daemon {
namespace {

constexpr double MAX_DURATION_MS = 3'600'000;
constexpr std::size_t MAX_TEXT = 1000;

struct MessageDeleter {
  void operator()(lo_message message) const { lo_message_free(message); }
};
using Message = std::unique_ptr<std::remove_pointer_t<lo_message>, MessageDeleter>;

// An argument's value read from where liblo keeps it. Its arguments sit on 4-byte boundaries,
// short of what its union type needs for 64-bit values, so they are copied out, never read in place.
template <typename T> T read_argument(const lo_arg *argument) {
  T value{};
  std::memcpy(&value, static_cast<const void *>(argument), sizeof value);
  return value;
}

// A number argument, when it is one of OSC's number types and finite.
std::optional<double> number(char type, const lo_arg *argument) {
  switch (type) {
  case LO_INT32:
    return read_argument<std::int32_t>(argument);
  case LO_INT64:
    return static_cast<double>(read_argument<std::int64_t>(argument));
  case LO_FLOAT: {
    const float value = read_argument<float>(argument);
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
  }
  case LO_DOUBLE: {
    const double value = read_argument<double>(argument);
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
  }
  default:
    return std::nullopt;
  }
}

struct Arguments {
  std::string_view path;
  std::string_view types;
  lo_arg **values;
};

Result<std::optional<int>> duration(const Arguments &message, std::size_t index) {
  if (message.types.size() <= index)
    return std::optional<int>{};
  const auto value = number(message.types[index], message.values[index]);
  if (!value || *value < 0 || *value > MAX_DURATION_MS)
    return Error{std::string(message.path) +
                 ": the duration must be a number of milliseconds from 0 to 3600000"};
  return std::optional<int>{static_cast<int>(std::lround(*value))};
}

Result<std::string> text(const Arguments &message, const char *what) {
  if (message.types.empty() || (message.types[0] != LO_STRING && message.types[0] != LO_SYMBOL))
    return Error{std::string(message.path) + " needs the " + what + " as its first argument, a string"};
  std::string value(reinterpret_cast<const char *>(message.values[0]));
  if (value.size() > MAX_TEXT)
    return Error{std::string(message.path) + ": the " + what + " is longer than " + std::to_string(MAX_TEXT) +
                 " bytes"};
  return value;
}

} // namespace

Result<OscCommand> decode_osc(std::span<const std::uint8_t> datagram) {
  static constexpr std::string_view BUNDLE = "#bundle";
  if (datagram.size() >= BUNDLE.size() &&
      std::string_view(reinterpret_cast<const char *>(datagram.data()), BUNDLE.size()) == BUNDLE)
    return Error{"OSC bundles are not taken: send each command as a message of its own"};
  // liblo reads from a buffer it may not be handed as const.
  std::vector<std::uint8_t> bytes(datagram.begin(), datagram.end());
  int result = 0;
  Message parsed(lo_message_deserialise(bytes.data(), bytes.size(), &result));
  if (!parsed)
    return Error{"not an OSC message (liblo error " + std::to_string(result) + ")"};
  const char *path = lo_get_path(bytes.data(), static_cast<ssize_t>(bytes.size()));
  if (path == nullptr)
    return Error{"not an OSC message: no address"};
  const char *types = lo_message_get_types(parsed.get());
  const Arguments message{path, types != nullptr ? types : "", lo_message_get_argv(parsed.get())};
  const std::string shown(message.path.substr(0, 80));
  if (message.types.size() > 2)
    return Error{shown + " takes at most two arguments, not " + std::to_string(message.types.size())};

  if (message.path == "/isoquad/recall/name" || message.path == "/isoquad/recall/id") {
    const bool by_name = message.path == "/isoquad/recall/name";
    auto value = text(message, by_name ? "preset's name" : "preset's id");
    if (!value)
      return value.error();
    auto milliseconds = duration(message, 1);
    if (!milliseconds)
      return milliseconds.error();
    if (by_name)
      return OscCommand{OscRecallByName{std::move(*value), *milliseconds}};
    return OscCommand{OscRecallById{std::move(*value), *milliseconds}};
  }
  if (message.path == "/isoquad/recall/next" || message.path == "/isoquad/recall/previous") {
    const auto id = message.types.empty() ? std::nullopt : number(message.types[0], message.values[0]);
    if (!id || *id != std::floor(*id) || *id < 0 || *id > MAX_SUPER_SOURCE_ID)
      return Error{shown + " needs the SuperSource as its first argument, a whole number from 0 to " +
                   std::to_string(MAX_SUPER_SOURCE_ID)};
    auto milliseconds = duration(message, 1);
    if (!milliseconds)
      return milliseconds.error();
    return OscCommand{OscRecallStep{
        static_cast<int>(*id),
        message.path == "/isoquad/recall/next" ? PresetStep::Next : PresetStep::Previous, *milliseconds}};
  }
  return Error{"unknown OSC address " + shown + " (known: /isoquad/recall/name, /id, /next, /previous)"};
}

} // namespace isoquad::daemon
