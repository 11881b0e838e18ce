#include "model/network.hpp"

#include "model/json_fields.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <sys/socket.h>

namespace isoquad::daemon {
using namespace fields;
namespace {

// A port a listener may take: the system's own range below 1024 is not offered.
constexpr int MIN_PORT = 1024;
constexpr int MAX_PORT = 65535;
constexpr std::size_t MAX_ALLOWED_NETWORKS = 64;

std::optional<Network> parse_address(std::string_view text) {
  const std::string address(text);
  Network network;
  if (::inet_pton(AF_INET, address.c_str(), network.bytes.data()) == 1) {
    network.family = AF_INET;
    network.prefix = 32;
    return network;
  }
  if (::inet_pton(AF_INET6, address.c_str(), network.bytes.data()) == 1) {
    network.family = AF_INET6;
    network.prefix = 128;
    // An IPv4 client of a listener on every IPv6 address arrives as ::ffff:a.b.c.d.
    static constexpr std::array<std::uint8_t, 12> MAPPED{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(MAPPED.begin(), MAPPED.end(), network.bytes.begin())) {
      std::array<std::uint8_t, 16> v4{};
      std::copy(network.bytes.begin() + 12, network.bytes.end(), v4.begin());
      network.bytes = v4;
      network.family = AF_INET;
      network.prefix = 32;
    }
    return network;
  }
  return std::nullopt;
}

bool contains(const Network &network, const Network &address) {
  if (network.family != address.family)
    return false;
  const int whole_bytes = network.prefix / 8;
  for (int index = 0; index < whole_bytes; ++index) {
    if (network.bytes[static_cast<std::size_t>(index)] != address.bytes[static_cast<std::size_t>(index)])
      return false;
  }
  const int rest = network.prefix % 8;
  if (rest == 0)
    return true;
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (network.bytes[static_cast<std::size_t>(whole_bytes)] & mask) ==
         (address.bytes[static_cast<std::size_t>(whole_bytes)] & mask);
}

} // namespace

Result<Network> parse_network(std::string_view text) {
  const std::string quoted = "\"" + std::string(text.substr(0, 60)) + "\"";
  const std::size_t slash = text.find('/');
  auto network = parse_address(text.substr(0, slash));
  if (!network)
    return Error{quoted + " is not an IPv4 or IPv6 address or network"};
  if (slash == std::string_view::npos)
    return *network;
  const std::string_view prefix_text = text.substr(slash + 1);
  int prefix = -1;
  const auto [end, error] =
      std::from_chars(prefix_text.data(), prefix_text.data() + prefix_text.size(), prefix);
  const int longest = network->family == AF_INET ? 32 : 128;
  if (prefix_text.empty() || error != std::errc{} || end != prefix_text.data() + prefix_text.size() ||
      prefix < 0 || prefix > longest)
    return Error{quoted + " has a prefix length that is not from 0 to " + std::to_string(longest)};
  network->prefix = prefix;
  return *network;
}

std::string to_text(const Network &network) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  ::inet_ntop(network.family, network.bytes.data(), text.data(), text.size());
  return std::string(text.data()) + "/" + std::to_string(network.prefix);
}

bool allowed(const std::vector<Network> &networks, std::string_view address) {
  if (networks.empty())
    return true;
  const auto parsed = parse_address(address);
  if (!parsed)
    return false;
  for (const Network &network : networks) {
    if (contains(network, *parsed))
      return true;
  }
  return false;
}

std::string with_port(std::string_view address, int port) {
  const bool v6 = address.find(':') != std::string_view::npos;
  return (v6 ? "[" + std::string(address) + "]" : std::string(address)) + ":" + std::to_string(port);
}

std::vector<std::string> reachable_at(std::string_view address, int port,
                                      const std::vector<std::string> &own_addresses) {
  const auto parsed = parse_address(address);
  const bool every_address = parsed && std::all_of(parsed->bytes.begin(), parsed->bytes.end(),
                                                   [](std::uint8_t byte) { return byte == 0; });
  if (!every_address)
    return {with_port(address, port)};
  std::vector<std::string> reachable;
  for (const std::string &own : own_addresses) {
    const bool own_v6 = own.find(':') != std::string::npos;
    // A listener on every IPv4 address is not reached over IPv6; one on every IPv6 address takes
    // IPv4 too (the daemon listens dual-stack).
    if (own_v6 && parsed->family == AF_INET)
      continue;
    reachable.push_back(with_port(own, port));
  }
  return reachable;
}

Json to_json(const NetworkSettings &settings) {
  Json allow = Json::array();
  for (const Network &network : settings.allow)
    allow.push_back(to_text(network));
  Json json = Json::object();
  json["enabled"] = settings.enabled;
  json["address"] = settings.address;
  json["port"] = settings.port;
  json["allow"] = std::move(allow);
  json["osc"] = Json{{"enabled", settings.osc_enabled}, {"port", settings.osc_port}};
  return json;
}

Result<NetworkSettings> network_settings_from_json(const Json &value, const std::string &where) {
  if (Status failure = require_object(value, where); !failure.ok())
    return failure.error();
  NetworkSettings settings;
  auto enabled = optional_boolean(value, "enabled", where);
  if (!enabled)
    return enabled.error();
  settings.enabled = enabled->value_or(false);
  auto address = optional_string(value, "address", where);
  if (!address)
    return address.error();
  if (*address) {
    const auto parsed = parse_address(**address);
    if (!parsed || parsed->prefix != (parsed->family == AF_INET ? 32 : 128))
      return problem(field(where, "address"), "must be an IPv4 or IPv6 address of this computer, or 0.0.0.0");
    settings.address = **address;
  }
  auto port = optional_integer(value, "port", where, MIN_PORT, MAX_PORT);
  if (!port)
    return port.error();
  settings.port = port->value_or(DEFAULT_NETWORK_PORT);
  if (const Json *allow = given(value, "allow"); allow != nullptr) {
    if (!allow->is_array())
      return problem(field(where, "allow"), "must be a list of addresses or networks");
    if (allow->size() > MAX_ALLOWED_NETWORKS)
      return problem(field(where, "allow"),
                     "may hold at most " + std::to_string(MAX_ALLOWED_NETWORKS) + " entries");
    for (std::size_t index = 0; index < allow->size(); ++index) {
      const std::string item = field(where, "allow") + "[" + std::to_string(index) + "]";
      if (!(*allow)[index].is_string())
        return problem(item, "must be a string");
      auto network = parse_network((*allow)[index].get<std::string>());
      if (!network)
        return problem(item, network.error().message);
      settings.allow.push_back(*network);
    }
  }
  if (const Json *osc = given(value, "osc"); osc != nullptr) {
    const std::string osc_where = field(where, "osc");
    if (Status failure = require_object(*osc, osc_where); !failure.ok())
      return failure.error();
    auto osc_enabled = optional_boolean(*osc, "enabled", osc_where);
    if (!osc_enabled)
      return osc_enabled.error();
    settings.osc_enabled = osc_enabled->value_or(false);
    auto osc_port = optional_integer(*osc, "port", osc_where, MIN_PORT, MAX_PORT);
    if (!osc_port)
      return osc_port.error();
    settings.osc_port = osc_port->value_or(DEFAULT_OSC_PORT);
  }
  if (settings.osc_enabled && settings.allow.empty())
    return problem(
        field(where, "osc"),
        "can be on only with addresses in the allow-list: OSC over TCP carries no key, so the list says who "
        "may send");
  return settings;
}

} // namespace isoquad::daemon
