#pragma once

// The HTTP interface under /api/v1: request policy (Host, Origin, CORS), routing, and the
// translation between JSON bodies and the stores, the switcher and the recall animator.

#include "common/result.hpp"
#include "http/request_policy.hpp"
#include "live/event_hub.hpp"
#include "recall/animator.hpp"
#include "store/preset_store.hpp"
#include "store/settings_store.hpp"
#include "switcher/switcher.hpp"

#include <memory>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace isoquad::daemon {

class ConnectionServer;

class ApiServer {
public:
  ApiServer(PresetStore &presets, SettingsStore &settings, Switcher &switcher, RecallAnimator &animator,
            EventHub &hub, AdmittedOrigins origins);
  ~ApiServer();
  ApiServer(const ApiServer &) = delete;
  ApiServer &operator=(const ApiServer &) = delete;

  /// Binds 127.0.0.1:`port` (0 picks a free port) and answers the port bound.
  [[nodiscard]] Result<int> bind(int port);
  /// Serves until stop() is called.
  void run();
  void stop();

private:
  void install_routes();
  /// Answers a request refused for its Host, Origin or body framing (true), or adds the CORS
  /// headers an admitted origin gets (false).
  bool refused(const httplib::Request &req, httplib::Response &res) const;
  /// Recalls a stored preset on the SuperSource it was made for, with its stored motion.
  void recall_stored(const PresetRecord &record, Liveness live, httplib::Response &res);

  PresetStore &m_presets;
  SettingsStore &m_settings;
  Switcher &m_switcher;
  RecallAnimator &m_animator;
  EventHub &m_hub;
  AdmittedOrigins m_origins;
  std::unique_ptr<ConnectionServer> m_server;
  int m_port = 0;
};

} // namespace isoquad::daemon
