#include "http/server.hpp"

#include "http/connection_server.hpp"
#include "http/limits.hpp"
#include "http/request_bodies.hpp"
#include "http/request_policy.hpp"
#include "http/responses.hpp"

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <variant>

namespace isoquad::daemon {

ApiServer::ApiServer(PresetStore &presets, SettingsStore &settings, Switcher &switcher,
                     RecallAnimator &animator, EventHub &hub, NetworkControlStore &network_store,
                     AdmittedOrigins origins, WindowSecret window_secret)
    : m_presets(presets), m_settings(settings), m_switcher(switcher), m_animator(animator), m_hub(hub),
      m_network_store(network_store), m_origins(origins), m_window_secret(std::move(window_secret)),
      m_recalls(presets, settings, switcher, animator),
      m_server(std::make_unique<ConnectionServer>(SERVICE_LIMITS)),
      m_network(network_store, hub, m_recalls,
                [this](ConnectionServer &server, const NetworkControl::Refusal &refuse) {
                  install_routes(server, refuse);
                }) {
  // The library's default on Linux is SO_REUSEPORT, which lets a second daemon listen on the same
  // port and the kernel share the requests between the two, each with its own presets and switcher.
  // SO_REUSEADDR alone still allows a restart over connections in TIME_WAIT, and refuses the second.
  m_server->set_socket_options([](socket_t sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  install_routes(*m_server,
                 [this](const httplib::Request &req, httplib::Response &res) { return refused(req, res); });
}

ApiServer::~ApiServer() = default;

Result<int> ApiServer::bind(int port) {
  errno = 0;
  if (port == 0) {
    const int bound = m_server->bind_to_any_port("127.0.0.1");
    if (bound <= 0)
      return Error{std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno)};
    m_port = bound;
    m_server->widen_backlog();
    return bound;
  }
  if (!m_server->bind_to_port("127.0.0.1", port)) {
    const std::string reason = errno == 0 ? "the port is not available" : std::strerror(errno);
    return Error{"cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + reason};
  }
  m_port = port;
  m_server->widen_backlog();
  return port;
}

void ApiServer::run() {
  m_network.apply();
  m_server->serve();
}

void ApiServer::stop() {
  // The streams end first, so that their connections end with the rest.
  m_hub.shutdown();
  m_network.stop();
  m_server->stop_serving();
}

bool ApiServer::refused(const httplib::Request &req, httplib::Response &res) const {
  const HeadVerdict verdict = judge_head(policy_headers_of(req), m_port, m_origins, MAX_BODY_BYTES);
  if (verdict.cors_origin) {
    res.set_header("Access-Control-Allow-Origin", *verdict.cors_origin);
    res.set_header("Vary", "Origin");
  }
  if (verdict.refusal) {
    send_error(res, verdict.refusal->status, verdict.refusal->message);
    return true;
  }
  return false;
}

bool ApiServer::from_the_window(const httplib::Request &req, httplib::Response &res) const {
  if (m_window_secret.value.empty()) {
    send_error(res, 503, "network control is unavailable: " + m_window_secret.problem);
    return false;
  }
  // As sent: the connection put the head's own value back in place of the library's decoded one.
  if (proves_window(policy_headers_of(req).window_secret, m_window_secret.value))
    return true;
  send_error(res, 403, "network control and access keys are managed from the Isoquad window only");
  return false;
}

} // namespace isoquad::daemon
