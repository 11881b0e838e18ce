#pragma once

// Control surfaces on other computers: the second, opt-in HTTP listener and the OSC listener, as
// the stored settings or the command line say. On the network listener every request must
// present an access key; a request with an Origin (a web page) is refused, an address that keeps
// presenting wrong keys is locked out for a while, and only the control routes answer
// (network_policy.hpp). Addresses outside a non-empty allow-list are refused before anything
// they send is read. Turning it off, or revoking a key, ends those connections and streams at once.

#include "control/osc_listener.hpp"
#include "control/stored_recalls.hpp"
#include "core/lockout.hpp"
#include "http/connection_server.hpp"
#include "live/event_hub.hpp"
#include "model/network.hpp"
#include "store/network_control_store.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace isoquad::daemon {

class NetworkControl {
public:
  using Refusal = std::function<bool(const httplib::Request &, httplib::Response &)>;
  /// `install_routes` puts the daemon's routes on a new network listener, each request judged
  /// first by the refusal it is given.
  NetworkControl(NetworkControlStore &store, EventHub &hub, StoredRecalls &recalls,
                 std::function<void(ConnectionServer &, Refusal)> install_routes);
  ~NetworkControl();
  NetworkControl(const NetworkControl &) = delete;
  NetworkControl &operator=(const NetworkControl &) = delete;

  /// Settings from the command line, which win over the stored ones for this run.
  void set_command_line(NetworkSettings settings);
  /// Starts, restarts or stops the listeners to match the settings in force. A listener that
  /// cannot start is off, and state() says why.
  void apply();
  /// Stores new settings and applies them; refused while the command line decides.
  [[nodiscard]] Status change(const NetworkSettings &settings);
  /// The settings in force, whether they come from the command line, where each listener is
  /// listening or why it is not, and this computer's addresses to choose from.
  [[nodiscard]] Json state() const;
  /// Ends the connections and streams of a key that was just revoked.
  void revoked(const std::string &key_id);
  /// Stops both listeners; for the daemon's stop.
  void stop();

private:
  struct Listening {
    std::unique_ptr<ConnectionServer> server;
    std::thread thread;
    int port = 0;
  };

  [[nodiscard]] NetworkSettings in_force() const;
  void stop_locked();
  // The network listener's judgement of a request: the lock-out and the key first, on the head as
  // sent and before anything else may answer (gate); the Origin, the route and the body's framing
  // once it is routed (refused).
  [[nodiscard]] std::optional<ConnectionRefusal> locked_out(const std::string &address);
  [[nodiscard]] GateVerdict gate(const RequestHead &head, const std::string &address, int port);
  bool refused(const httplib::Request &request, httplib::Response &response);

  NetworkControlStore &m_store;
  EventHub &m_hub;
  StoredRecalls &m_recalls;
  std::function<void(ConnectionServer &, Refusal)> m_install_routes;

  mutable std::mutex m_mutex;
  std::optional<NetworkSettings> m_command_line;
  NetworkSettings m_running;
  std::optional<Listening> m_http;
  std::unique_ptr<OscListener> m_osc;
  std::optional<std::string> m_http_error;
  std::optional<std::string> m_osc_error;

  // The guessing of keys, and which key each peer last presented, for a revocation.
  std::mutex m_guard_mutex;
  core::Lockout m_lockout{core::Lockout::Limits{}};
  std::map<std::pair<std::string, int>, std::string> m_peer_keys;
};

/// This computer's IP addresses other than the loopback ones, IPv4 first.
[[nodiscard]] std::vector<std::string> local_addresses();

} // namespace isoquad::daemon
