#pragma once

// Control surfaces on other computers: where the daemon listens for them, who may connect, and
// OSC. Records, their checks and their JSON; pure.

#include "common/result.hpp"
#include "model/records.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace isoquad::daemon {

/// Access keys begin with this, so that one found in a script or a log is recognised for what it is.
inline constexpr std::string_view ACCESS_KEY_PREFIX = "iqk_";

inline constexpr int DEFAULT_NETWORK_PORT = 8091;
inline constexpr int DEFAULT_OSC_PORT = 8092;
/// Listening on every address of this computer.
inline constexpr std::string_view ALL_ADDRESSES = "0.0.0.0";

/// An address or a network of the allow-list: "10.0.0.7", "10.0.0.0/24", "fd00::/8".
struct Network {
  int family = 0; // AF_INET or AF_INET6
  std::array<std::uint8_t, 16> bytes{};
  int prefix = 0;

  friend bool operator==(const Network &, const Network &) = default;
};

[[nodiscard]] Result<Network> parse_network(std::string_view text);
/// The network in its usual text, with the host bits as given ("10.0.0.0/24", "10.0.0.7/32").
[[nodiscard]] std::string to_text(const Network &network);
/// Whether `address` (an IPv4 or IPv6 address as text; an IPv4 address mapped into IPv6 counts
/// as IPv4) is in one of `networks`. An empty list allows every address.
[[nodiscard]] bool allowed(const std::vector<Network> &networks, std::string_view address);

/// "address:port", an IPv6 address in brackets.
[[nodiscard]] std::string with_port(std::string_view address, int port);
/// Where a control surface reaches a listener on `address`:`port`, as "host:port": that address,
/// or for a listener on every address (0.0.0.0, ::) each of `own_addresses` (this computer's,
/// loopback left out) that it takes: IPv4 ones for 0.0.0.0, all of them for ::.
[[nodiscard]] std::vector<std::string> reachable_at(std::string_view address, int port,
                                                    const std::vector<std::string> &own_addresses);

struct NetworkSettings {
  bool enabled = false;
  /// An address of this computer, or ALL_ADDRESSES.
  std::string address = std::string(ALL_ADDRESSES);
  int port = DEFAULT_NETWORK_PORT;
  std::vector<Network> allow;
  bool osc_enabled = false;
  int osc_port = DEFAULT_OSC_PORT;

  friend bool operator==(const NetworkSettings &, const NetworkSettings &) = default;
};

/// {"enabled", "address", "port", "allow": [...], "osc": {"enabled", "port"}}
[[nodiscard]] Json to_json(const NetworkSettings &settings);
/// Reads the same; an absent field keeps its default. OSC may be on only with a non-empty
/// allow-list: UDP carries no key, so the list is all that says who may send.
[[nodiscard]] Result<NetworkSettings> network_settings_from_json(const Json &value, const std::string &where);

} // namespace isoquad::daemon
