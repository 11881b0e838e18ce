#include "http/network_control.hpp"

#include "core/log_text.hpp"
#include "http/limits.hpp"
#include "http/network_policy.hpp"
#include "http/request_policy.hpp"
#include "http/responses.hpp"

#include <httplib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <iostream>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace isoquad::daemon {
namespace {

using Clock = std::chrono::steady_clock;
// A connection to the network listener that has not presented a valid key within this time is
// closed, and counts as a wrong key for its address: a computer that holds connections open
// without a key (or dribbles their heads) is locked out like one that guesses.
constexpr auto KEY_TIME = std::chrono::seconds(2);
// Peers remembered with the key they presented; past this the oldest half is forgotten (a
// forgotten peer's idle connection is then only closed by its idle time after a revocation).
constexpr std::size_t MAX_PEERS = 4096;

} // namespace

std::vector<std::string> local_addresses() {
  std::vector<std::string> v4;
  std::vector<std::string> v6;
  ifaddrs *list = nullptr;
  if (::getifaddrs(&list) != 0)
    return {};
  for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0 ||
        (entry->ifa_flags & IFF_LOOPBACK) != 0)
      continue;
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (entry->ifa_addr->sa_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr, text.data(),
                  text.size());
      v4.emplace_back(text.data());
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto &address = reinterpret_cast<const sockaddr_in6 *>(entry->ifa_addr)->sin6_addr;
      // A link-local address needs the interface named as well; control surfaces use the others.
      if (IN6_IS_ADDR_LINKLOCAL(&address))
        continue;
      ::inet_ntop(AF_INET6, &address, text.data(), text.size());
      v6.emplace_back(text.data());
    }
  }
  ::freeifaddrs(list);
  for (auto *list_of : {&v4, &v6}) {
    std::sort(list_of->begin(), list_of->end());
    list_of->erase(std::unique(list_of->begin(), list_of->end()), list_of->end());
  }
  v4.insert(v4.end(), v6.begin(), v6.end());
  return v4;
}

NetworkControl::NetworkControl(NetworkControlStore &store, EventHub &hub, StoredRecalls &recalls,
                               std::function<void(ConnectionServer &, Refusal)> install_routes)
    : m_store(store), m_hub(hub), m_recalls(recalls), m_install_routes(std::move(install_routes)) {}

NetworkControl::~NetworkControl() { stop(); }

void NetworkControl::set_command_line(NetworkSettings settings) {
  std::lock_guard lock(m_mutex);
  m_command_line = std::move(settings);
}

NetworkSettings NetworkControl::in_force() const {
  return m_command_line ? *m_command_line : m_store.settings();
}

Status NetworkControl::change(const NetworkSettings &settings) {
  {
    std::lock_guard lock(m_mutex);
    if (m_command_line)
      return Error{"network control is set by the daemon's command line (--network) for this run"};
  }
  if (Status failure = m_store.set_settings(settings); !failure.ok())
    return failure;
  apply();
  return Status::success();
}

void NetworkControl::apply() {
  std::lock_guard lock(m_mutex);
  const NetworkSettings settings = in_force();
  const bool running_as_told = (m_http.has_value() || m_http_error.has_value()) == settings.enabled;
  if (settings == m_running && running_as_told)
    return;
  stop_locked();
  m_running = settings;
  if (!settings.enabled)
    return;

  auto server = std::make_unique<ConnectionServer>(SERVICE_LIMITS);
  // As for the loopback listener: a restart over connections in TIME_WAIT, never a shared port.
  server->set_socket_options([](socket_t sock) {
    const int yes = 1;
    const int no = 0;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // "::" takes IPv4 too, as "all addresses" should, whatever the system's default (an IPv4
    // socket refuses the option, which changes nothing).
    ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
  });
  server->set_address_filter(
      [this, allow = settings.allow](const std::string &address) -> std::optional<ConnectionRefusal> {
        if (!allow.empty() && !allowed(allow, address))
          return ConnectionRefusal{
              403, address + " may not connect: it is not in the allow-list of network control", {}};
        return locked_out(address);
      });
  server->set_head_gate([this](const RequestHead &head, const std::string &address,
                               int port) { return gate(head, address, port); },
                        KEY_TIME,
                        [this](const std::string &address) {
                          std::lock_guard guard(m_guard_mutex);
                          m_lockout.failed(address, Clock::now());
                        });
  m_install_routes(*server, [this](const httplib::Request &request, httplib::Response &response) {
    return refused(request, response);
  });
  errno = 0;
  int port = settings.port;
  if (settings.port == 0) {
    port = server->bind_to_any_port(settings.address);
  } else if (!server->bind_to_port(settings.address, settings.port)) {
    port = -1;
  }
  if (port <= 0) {
    const std::string reason = errno == 0 ? "the address or port is not available" : std::strerror(errno);
    m_http_error = "cannot listen on " + with_port(settings.address, settings.port) + ": " + reason;
    std::cerr << core::log_line(*m_http_error) << std::flush;
    return;
  }
  server->widen_backlog();
  Listening listening;
  listening.port = port;
  ConnectionServer &serving = *server;
  listening.server = std::move(server);
  listening.thread = std::thread([&serving] { serving.serve(); });
  m_http = std::move(listening);
  std::cout << "isoquad-daemon network control on http://" << with_port(settings.address, port) << std::endl;

  if (settings.osc_enabled) {
    auto osc = OscListener::open(settings.address, settings.osc_port, settings.allow, m_store, m_recalls);
    if (!osc) {
      m_osc_error = osc.error().message;
      std::cerr << core::log_line(*m_osc_error) << std::flush;
    } else {
      m_osc = std::move(*osc);
      const std::string where = with_port(settings.address, m_osc->port());
      std::cout << "isoquad-daemon OSC on udp://" << where << " and tcp://" << where << std::endl;
    }
  }
}

void NetworkControl::stop() {
  std::lock_guard lock(m_mutex);
  stop_locked();
}

void NetworkControl::stop_locked() {
  m_osc.reset();
  m_osc_error.reset();
  m_http_error.reset();
  if (!m_http)
    return;
  // The network's streams end first, then every connection of the listener.
  m_hub.end_streams([](const std::string &tag) { return !tag.empty(); });
  m_http->server->stop_serving();
  m_http->thread.join();
  m_http.reset();
  std::lock_guard guard(m_guard_mutex);
  m_peer_keys.clear();
}

void NetworkControl::revoked(const std::string &key_id) {
  m_hub.end_streams([&key_id](const std::string &tag) { return tag == key_id; });
  std::vector<std::pair<std::string, int>> peers;
  {
    std::lock_guard guard(m_guard_mutex);
    for (auto entry = m_peer_keys.begin(); entry != m_peer_keys.end();) {
      if (entry->second == key_id) {
        peers.push_back(entry->first);
        entry = m_peer_keys.erase(entry);
      } else {
        ++entry;
      }
    }
  }
  std::lock_guard lock(m_mutex);
  if (m_http && !peers.empty())
    m_http->server->close_waiting(std::move(peers));
}

Json NetworkControl::state() const {
  std::lock_guard lock(m_mutex);
  const NetworkSettings settings = in_force();
  Json json = to_json(settings);
  json["commandLine"] = m_command_line.has_value();
  Json listening = Json::object();
  listening["http"] = m_http ? Json(with_port(settings.address, m_http->port)) : Json(nullptr);
  listening["osc"] = m_osc ? Json(with_port(settings.address, m_osc->port())) : Json(nullptr);
  json["listening"] = std::move(listening);
  Json errors = Json::object();
  if (m_http_error)
    errors["http"] = *m_http_error;
  if (m_osc_error)
    errors["osc"] = *m_osc_error;
  json["errors"] = std::move(errors);
  const std::vector<std::string> addresses = local_addresses();
  json["addresses"] = addresses;
  // Where a control surface reaches it: every address of this computer when listening on all.
  Json reachable = Json::array();
  if (m_http) {
    for (const std::string &where : reachable_at(settings.address, m_http->port, addresses))
      reachable.push_back("http://" + where);
  }
  json["reachableAt"] = std::move(reachable);
  return json;
}

std::optional<ConnectionRefusal> NetworkControl::locked_out(const std::string &address) {
  const Clock::time_point now = Clock::now();
  std::lock_guard guard(m_guard_mutex);
  const auto until = m_lockout.locked_until(address, now);
  if (!until)
    return std::nullopt;
  const std::string seconds =
      std::to_string(std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(*until - now).count()));
  return ConnectionRefusal{429,
                           "too many wrong access keys from " + address + "; try again in " + seconds + " s",
                           {{"Retry-After", seconds}}};
}

GateVerdict NetworkControl::gate(const RequestHead &head, const std::string &address, int port) {
  GateVerdict verdict;
  if (auto locked = locked_out(address)) {
    verdict.refusal = std::move(locked);
    return verdict;
  }
  // The key as the client sent it: a header value is never percent-decoded, and the query's
  // value is decoded once, as any query value is.
  std::vector<std::string> authorization;
  for (const std::string_view value : head.values("Authorization"))
    authorization.emplace_back(value);
  const auto key = presented_key(authorization, query_value(head.target, "key"));
  const auto id = key ? m_store.verify(*key) : std::nullopt;
  std::lock_guard guard(m_guard_mutex);
  if (!id) {
    m_lockout.failed(address, Clock::now());
    // The same answer for a missing key as for a wrong one: it tells a guesser nothing.
    verdict.refusal = ConnectionRefusal{401,
                                        "a valid access key is needed: send it as Authorization: Bearer KEY",
                                        {{"WWW-Authenticate", "Bearer realm=\"Isoquad\""}}};
    return verdict;
  }
  verdict.notes.emplace_back(ACCESS_KEY_ID_HEADER, *id);
  if (m_peer_keys.size() >= MAX_PEERS)
    m_peer_keys.clear();
  m_peer_keys[{address, port}] = *id;
  return verdict;
}

bool NetworkControl::refused(const httplib::Request &request, httplib::Response &response) {
  const PolicyHeaders headers = policy_headers_of(request);
  if (!headers.origin.empty()) {
    send_error(response, 403,
               "requests from web pages (with an Origin) are not served on the network listener");
    return true;
  }
  if (!request.has_header(ACCESS_KEY_ID_HEADER)) {
    // The gate lets no request through without a key; this only guards the routes' assumption.
    send_error(response, 401, "a valid access key is needed: send it as Authorization: Bearer KEY");
    return true;
  }
  if (!is_control_route(request.method, request.path)) {
    send_error(response, 403,
               request.method + " " + request.path.substr(0, 200) +
                   " is not served to control surfaces on the network; only status, presets, recalls and "
                   "events are");
    return true;
  }
  const BodyVerdict body = judge_body_of(headers, MAX_BODY_BYTES);
  if (const auto *refusal = std::get_if<BodyRefusal>(&body)) {
    send_error(response, refusal->status, refusal->message);
    return true;
  }
  return false;
}

} // namespace isoquad::daemon
