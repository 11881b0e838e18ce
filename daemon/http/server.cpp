#include "http/server.hpp"

#include "http/connection_server.hpp"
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
namespace {

using namespace std::chrono_literals;
constexpr ConnectionLimits CONNECTION_LIMITS{
    // An 8 MiB body takes milliseconds over the loopback; only a client that holds back takes long.
    .request_time = 5s,
    // Longer than the page's 500 ms status polling, which keeps its connection.
    .idle_time = 5s,
    .write_time = 5s,
    // The library takes lines of up to 8 KiB; the page's heads are a few hundred bytes.
    .head_bytes = 64 * 1024,
    .body_bytes = MAX_BODY_BYTES,
    // Browsers and benchmarks keep connections open; a small limit would only add reconnects.
    .keep_alive_requests = 10000,
    // Each connection holds a thread while it is open; far more than the page and a few tools need.
    .max_connections = 256,
};

} // namespace

ApiServer::ApiServer(PresetStore &presets, SettingsStore &settings, Switcher &switcher,
                     RecallAnimator &animator, AdmittedOrigins origins)
    : m_presets(presets), m_settings(settings), m_switcher(switcher), m_animator(animator),
      m_origins(origins), m_server(std::make_unique<ConnectionServer>(CONNECTION_LIMITS)) {
  // Headers and body go out in separate writes; without this a small answer waits for the
  // client's delayed acknowledgement (tens of milliseconds).
  m_server->set_tcp_nodelay(true);
  // The library's default on Linux is SO_REUSEPORT, which lets a second daemon listen on the same
  // port and the kernel share the requests between the two, each with its own presets and switcher.
  // SO_REUSEADDR alone still allows a restart over connections in TIME_WAIT, and refuses the second.
  m_server->set_socket_options([](socket_t sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  install_routes();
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

void ApiServer::run() { m_server->listen_after_bind(); }

void ApiServer::stop() { m_server->stop_serving(); }

bool ApiServer::refused(const httplib::Request &req, httplib::Response &res) const {
  const auto host = header(req, "Host");
  if (!host_allowed(host, m_port)) {
    send_error(res, 403,
               "requests must address 127.0.0.1:" + std::to_string(m_port) + ", not \"" +
                   std::string(host.value_or("")).substr(0, 80) + "\"");
    return true;
  }
  const auto origin = header(req, "Origin");
  const OriginVerdict verdict = judge_origin(origin, m_origins);
  if (verdict == OriginVerdict::Refused) {
    send_error(res, 403, "origin \"" + std::string(*origin).substr(0, 80) + "\" is not allowed");
    return true;
  }
  if (verdict == OriginVerdict::Allowed) {
    res.set_header("Access-Control-Allow-Origin", std::string(*origin));
    res.set_header("Vary", "Origin");
  }
  // The connection judged the same head before routing and reads none of a refused body.
  const BodyVerdict body = judge_request_body(req, MAX_BODY_BYTES);
  if (const auto *refusal = std::get_if<BodyRefusal>(&body)) {
    send_error(res, refusal->status, refusal->message);
    return true;
  }
  return false;
}

} // namespace isoquad::daemon
