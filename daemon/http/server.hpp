#pragma once

// The HTTP interface under /api/v1: request policy (Host, Origin, CORS), routing, and the
// translation between JSON bodies and the stores, the switcher and the recall animator.

#include "common/result.hpp"
#include "control/stored_recalls.hpp"
#include "http/network_control.hpp"
#include "http/request_policy.hpp"
#include "live/event_hub.hpp"
#include "recall/animator.hpp"
#include "store/network_control_store.hpp"
#include "store/preset_store.hpp"
#include "store/settings_store.hpp"
#include "switcher/switcher.hpp"

#include <memory>
#include <string>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace isoquad::daemon {

class ConnectionServer;

/// The window's secret (store/window_secret.hpp), or why the daemon has none.
struct WindowSecret {
  std::string value;
  std::string problem;
};

class ApiServer {
public:
  ApiServer(PresetStore &presets, SettingsStore &settings, Switcher &switcher, RecallAnimator &animator,
            EventHub &hub, NetworkControlStore &network_store, AdmittedOrigins origins,
            WindowSecret window_secret);
  ~ApiServer();
  ApiServer(const ApiServer &) = delete;
  ApiServer &operator=(const ApiServer &) = delete;

  /// Binds 127.0.0.1:`port` (0 picks a free port) and answers the port bound.
  [[nodiscard]] Result<int> bind(int port);
  /// Network control as the command line sets it for this run, over the stored settings.
  void set_network_command_line(NetworkSettings settings) { m_network.set_command_line(std::move(settings)); }
  /// Serves until stop() is called; the network listener, when it is on, beside it.
  void run();
  void stop();

private:
  /// Puts every route on `server`; each request is first judged by `refuse`, which answers a
  /// refused request (true) or lets it be routed (false).
  void install_routes(ConnectionServer &server, const NetworkControl::Refusal &refuse);
  /// Answers a request refused for its Host, Origin or body framing (true), or adds the CORS
  /// headers an admitted origin gets (false).
  bool refused(const httplib::Request &req, httplib::Response &res) const;
  /// Whether the request comes from this user's window, proven by the window's secret; answers the
  /// refusal when it does not.
  bool from_the_window(const httplib::Request &req, httplib::Response &res) const;

  PresetStore &m_presets;
  SettingsStore &m_settings;
  Switcher &m_switcher;
  RecallAnimator &m_animator;
  EventHub &m_hub;
  NetworkControlStore &m_network_store;
  AdmittedOrigins m_origins;
  WindowSecret m_window_secret;
  StoredRecalls m_recalls;
  std::unique_ptr<ConnectionServer> m_server;
  NetworkControl m_network;
  int m_port = 0;
};

} // namespace isoquad::daemon
