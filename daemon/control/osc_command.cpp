#include "control/osc_command.hpp"

#include "model/network.hpp"

#include <lo/lo_lowlevel.h>

#include <array>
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
  // Where the command's own arguments begin: after the access key, when there is one.
  std::size_t first = 0;

  [[nodiscard]] std::size_t count() const { return types.size() - first; }
  [[nodiscard]] char type(std::size_t index) const { return types[first + index]; }
  [[nodiscard]] const lo_arg *value(std::size_t index) const { return values[first + index]; }
};

bool is_text(char type) { return type == LO_STRING || type == LO_SYMBOL; }

// Where the command's argument at `index` stands in the message, for an error message.
std::string position(const Arguments &message, std::size_t index) {
  static constexpr std::array<const char *, 3> ORDINALS{"first", "second", "third"};
  return std::string("as its ") + ORDINALS.at(message.first + index) + " argument";
}

Result<std::optional<int>> duration(const Arguments &message, std::size_t index) {
  if (message.count() <= index)
    return std::optional<int>{};
  const auto value = number(message.type(index), message.value(index));
  if (!value || *value < 0 || *value > MAX_DURATION_MS)
    return Error{std::string(message.path) +
                 ": the duration must be a number of milliseconds from 0 to 3600000"};
  return std::optional<int>{static_cast<int>(std::lround(*value))};
}

Result<std::string> text(const Arguments &message, const char *what) {
  if (message.count() == 0 || !is_text(message.type(0)))
    return Error{std::string(message.path) + " needs the " + what + " " + position(message, 0) +
                 ", a string"};
  std::string value(reinterpret_cast<const char *>(message.value(0)));
  if (value.size() > MAX_TEXT)
    return Error{std::string(message.path) + ": the " + what + " is longer than " + std::to_string(MAX_TEXT) +
                 " bytes"};
  return value;
}

Result<OscCommand> command_of(const Arguments &message, const std::string &shown) {
  if (message.count() > 2)
    return Error{shown + " takes at most two arguments" + (message.first > 0 ? " after the access key" : "") +
                 ", not " + std::to_string(message.count())};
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
    const auto id = message.count() == 0 ? std::nullopt : number(message.type(0), message.value(0));
    if (!id || *id != std::floor(*id) || *id < 0 || *id > MAX_SUPER_SOURCE_ID)
      return Error{shown + " needs the SuperSource " + position(message, 0) + ", a whole number from 0 to " +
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

} // namespace

Result<OscRequest> decode_osc(std::span<const std::uint8_t> packet, OscKey key) {
  static constexpr std::string_view BUNDLE = "#bundle";
  if (packet.size() >= BUNDLE.size() &&
      std::string_view(reinterpret_cast<const char *>(packet.data()), BUNDLE.size()) == BUNDLE)
    return Error{"OSC bundles are not taken: send each command as a message of its own"};
  // liblo reads from a buffer it may not be handed as const.
  std::vector<std::uint8_t> bytes(packet.begin(), packet.end());
  int result = 0;
  Message parsed(lo_message_deserialise(bytes.data(), bytes.size(), &result));
  if (!parsed)
    return Error{"not an OSC message (liblo error " + std::to_string(result) + ")"};
  const char *path = lo_get_path(bytes.data(), static_cast<ssize_t>(bytes.size()));
  if (path == nullptr)
    return Error{"not an OSC message: no address"};
  const char *types = lo_message_get_types(parsed.get());
  Arguments message{path, types != nullptr ? types : "", lo_message_get_argv(parsed.get())};
  const std::string shown(message.path.substr(0, 80));
  OscRequest request;
  if (key == OscKey::First) {
    // Checked before anything else is read: a packet without a key is only a sender's guess. A
    // first argument that is no key at all is most likely a command sent in the TCP form.
    if (message.types.empty() || !is_text(message.types[0]) ||
        !std::string_view(reinterpret_cast<const char *>(message.values[0])).starts_with(ACCESS_KEY_PREFIX))
      return Error{shown + " needs an access key (iqk_…) as its first argument over UDP"};
    request.key = reinterpret_cast<const char *>(message.values[0]);
    message.first = 1;
  }
  auto command = command_of(message, shown);
  if (!command)
    return command.error();
  request.command = std::move(*command);
  return request;
}

} // namespace isoquad::daemon
