#include "control/osc_listener.hpp"

#include "control/osc_command.hpp"
#include "core/log_text.hpp"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace isoquad::daemon {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto REPORT_INTERVAL = std::chrono::minutes(1);
// Senders remembered for the rate of reports; a flood of addresses cannot grow it further.
constexpr std::size_t MAX_REPORTED_SENDERS = 1024;

std::string describe(const sockaddr_storage &address) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(address).sin_addr, text.data(), text.size());
  else if (address.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(address).sin6_addr, text.data(),
                text.size());
  return text.data();
}

} // namespace

Result<std::unique_ptr<OscListener>> OscListener::open(const std::string &address, int port,
                                                       std::vector<Network> allow, StoredRecalls &recalls) {
  const std::string where = address + ":" + std::to_string(port);
  if (allow.empty())
    return Error{"OSC on " + where + " needs addresses in the allow-list: UDP carries no key"};
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
      ::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof(sockaddr_in);
  } else if (auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
             ::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof(sockaddr_in6);
  } else {
    return Error{"cannot listen for OSC on " + where + ": not an IP address"};
  }
  const int sock = ::socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0)
    return Error{"cannot listen for OSC on " + where + ": " + std::strerror(errno)};
  if (::bind(sock, reinterpret_cast<sockaddr *>(&storage), length) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(sock);
    return Error{"cannot listen for OSC on " + where + ": " + reason};
  }
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  ::getsockname(sock, reinterpret_cast<sockaddr *>(&bound), &bound_length);
  const int bound_port =
      ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in &>(bound).sin_port
                                       : reinterpret_cast<sockaddr_in6 &>(bound).sin6_port);
  return std::unique_ptr<OscListener>(new OscListener(sock, bound_port, std::move(allow), recalls));
}

OscListener::OscListener(int socket, int port, std::vector<Network> allow, StoredRecalls &recalls)
    : m_socket(socket), m_port(port), m_allow(std::move(allow)), m_recalls(recalls),
      m_stopping(::eventfd(0, EFD_CLOEXEC)), m_thread([this] { run(); }) {}

OscListener::~OscListener() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_stopping, &one, sizeof one);
  m_thread.join();
  ::close(m_stopping);
  ::close(m_socket);
}

void OscListener::run() {
  std::array<std::uint8_t, 65536> buffer{};
  for (;;) {
    std::array<pollfd, 2> items{pollfd{m_socket, POLLIN, 0}, pollfd{m_stopping, POLLIN, 0}};
    if (::poll(items.data(), items.size(), -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (items[1].revents != 0)
      return;
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    const ssize_t size = ::recvfrom(m_socket, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr *>(&from), &length);
    if (size < 0)
      continue;
    const std::string sender = describe(from);
    if (!allowed(m_allow, sender)) {
      report(sender, "OSC from " + sender + " ignored: the address is not in the allow-list");
      continue;
    }
    handle(std::span(buffer.data(), static_cast<std::size_t>(size)), sender);
  }
}

void OscListener::handle(std::span<const std::uint8_t> datagram, const std::string &sender) {
  auto command = decode_osc(datagram);
  if (!command) {
    report(sender, "OSC from " + sender + " ignored: " + command.error().message);
    return;
  }
  StoredRecall outcome;
  if (const auto *by_name = std::get_if<OscRecallByName>(&*command))
    outcome = m_recalls.by_name(by_name->name, {Liveness::Live, by_name->duration_ms});
  else if (const auto *by_id = std::get_if<OscRecallById>(&*command))
    outcome = m_recalls.by_id(by_id->id, {Liveness::Live, by_id->duration_ms});
  else if (const auto *step = std::get_if<OscRecallStep>(&*command))
    outcome = m_recalls.step(step->super_source_id, step->step, {Liveness::Live, step->duration_ms});
  if (outcome.status != 200)
    report(sender, "OSC from " + sender + " not carried out: " + outcome.error);
}

void OscListener::report(const std::string &sender, const std::string &message) {
  const Clock::time_point now = Clock::now();
  const auto found = m_reported.find(sender);
  if (found != m_reported.end() && now - found->second < REPORT_INTERVAL)
    return;
  if (found == m_reported.end() && m_reported.size() >= MAX_REPORTED_SENDERS)
    std::erase_if(m_reported, [now](const auto &entry) { return now - entry.second >= REPORT_INTERVAL; });
  if (m_reported.size() >= MAX_REPORTED_SENDERS)
    return;
  m_reported[sender] = now;
  std::cerr << core::log_line(message) << std::flush;
}

} // namespace isoquad::daemon
