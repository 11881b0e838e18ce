#pragma once

// One client connection of the connection server, and the stream through which the HTTP library
// reads a complete request from it and writes the answer. Only connection_server.cpp includes it.

#include "http/connection_server.hpp"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <linux/sockios.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <utility>
#include <vector>

namespace isoquad::daemon {

enum class Phase {
  /// Waiting for a request, or reading one (head and body), or writing its answer.
  Reading,
  /// Following an event stream.
  Streaming,
  /// Done: what the client still sends is read and dropped until it closes or the time is up.
  Lingering,
  /// To be closed when the thread holding it lets it go.
  Closed,
};

/// What becomes of the connection once its answer is out.
enum class Ending { Wait, Linger };

struct Link {
  using Clock = std::chrono::steady_clock;

  std::uint64_t id = 0;
  int sock = -1;
  std::string address;
  int port = 0;
  Phase phase = Phase::Reading;
  Ending ending = Ending::Wait;

  // The bytes of the current request (and of any sent after it), and how far they were searched
  // for the head's end.
  std::string in;
  std::size_t scanned = 0;
  // Whether "100 Continue" was sent for the current request.
  bool continued = false;
  // Whether the current request's head has passed the head gate, and the headers it set for the
  // routes.
  bool judged = false;
  std::vector<std::pair<std::string, std::string>> notes;
  bool peer_closed = false;
  // Answer bytes not yet taken by the socket: out from out_sent on.
  std::string out;
  std::size_t out_sent = 0;
  [[nodiscard]] std::size_t pending() const { return out.size() - out_sent; }
  // For an event stream: bytes given to the socket, and when the client last took any of them.
  std::size_t sent_total = 0;
  std::size_t taken = 0;
  Clock::time_point taken_at = Clock::now();

  std::size_t served = 0;
  // A request of this connection has passed the head gate.
  bool authenticated = false;
  // Held by a thread; nobody else touches it until it is let go.
  bool busy = false;
  // A stream's notice came while another thread held it: it looks again before letting go.
  bool poked = false;
  // Counted by the admission.
  bool admitted = false;
  // Closed to make room, or asked to close, while a thread held it.
  bool evicted = false;
  bool closing = false;
  // Counted among the lingering sockets.
  bool lingering = false;

  Clock::time_point opened;
  // The last progress: an answer's end, a write the client took, a stream's last chunk, the start
  // of lingering.
  Clock::time_point since = Clock::now();
  Clock::time_point request_start;
  Clock::time_point deadline;
  bool has_deadline = false;
  std::optional<std::pair<std::string, int>> local;

  std::shared_ptr<EventStream> stream;
};

inline void describe(const sockaddr_storage &address, std::string &ip, int &port) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address.ss_family == AF_INET) {
    const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text.data(), text.size());
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text.data(), text.size());
    port = ntohs(v6.sin6_port);
  }
  ip = text.data();
}

inline const char *reason_phrase(int status) {
  switch (status) {
  case 401:
    return "Unauthorized";
  case 403:
    return "Forbidden";
  case 408:
    return "Request Timeout";
  case 411:
    return "Length Required";
  case 413:
    return "Payload Too Large";
  case 429:
    return "Too Many Requests";
  case 431:
    return "Request Header Fields Too Large";
  case 503:
    return "Service Unavailable";
  default:
    return "Bad Request";
  }
}

/// A whole answer that ends the connection: `{"error": message}` with the refusal's headers.
inline std::string refusal_answer(const ConnectionRefusal &refusal, std::string_view extra_headers) {
  nlohmann::json body = nlohmann::json::object();
  body["error"] = refusal.message;
  const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string answer =
      "HTTP/1.1 " + std::to_string(refusal.status) + " " + reason_phrase(refusal.status) +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) + "\r\n";
  for (const auto &[name, value] : refusal.headers)
    answer += name + ": " + value + "\r\n";
  answer += extra_headers;
  answer += "Connection: close\r\n\r\n" + text;
  return answer;
}

/// Makes `bytes` one chunk of a chunked answer.
inline void frame_chunk(std::string &bytes) {
  if (bytes.empty())
    return;
  char size[24];
  const int length = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  bytes.insert(0, size, static_cast<std::size_t>(length));
  bytes += "\r\n";
}

enum class SendResult { Progress, Blocked, Failed };

/// Sends what the socket takes of the connection's pending bytes, without waiting.
inline SendResult send_pending(Link &link) {
  bool progressed = false;
  while (link.pending() > 0) {
    const ssize_t sent =
        ::send(link.sock, link.out.data() + link.out_sent, link.pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        break;
      return SendResult::Failed;
    }
    link.out_sent += static_cast<std::size_t>(sent);
    link.sent_total += static_cast<std::size_t>(sent);
    progressed = true;
  }
  if (link.pending() == 0) {
    link.out.clear();
    link.out_sent = 0;
  } else if (link.out_sent > link.out.size() / 2) {
    link.out.erase(0, link.out_sent);
    link.out_sent = 0;
  }
  return progressed ? SendResult::Progress : SendResult::Blocked;
}

/// Whether the client has taken nothing of what was sent for `limit`, though some waits for it.
/// The kernel's buffers may hold megabytes, so a client that stops reading an event stream
/// could otherwise go unnoticed for a long while.
inline bool stopped_reading(Link &link, std::chrono::milliseconds limit) {
  int queued = 0;
  if (::ioctl(link.sock, SIOCOUTQ, &queued) != 0 || queued < 0)
    return false;
  const std::size_t taken = link.sent_total - std::min(link.sent_total, static_cast<std::size_t>(queued));
  const auto now = Link::Clock::now();
  if (queued == 0 || taken > link.taken) {
    link.taken = taken;
    link.taken_at = now;
    return false;
  }
  return now - link.taken_at > limit;
}

/// A complete request as the library's stream: it reads the request's bytes from memory and
/// writes the answer into the connection's pending bytes, sending a large answer on at once so
/// that its body is not copied twice. Nothing here waits.
class RequestStream final : public httplib::Stream {
public:
  RequestStream(Link &link, std::string_view request) : m_link(link), m_request(request) {}
  ~RequestStream() override = default;
  RequestStream(const RequestStream &) = delete;
  RequestStream &operator=(const RequestStream &) = delete;

  [[nodiscard]] bool failed() const { return m_failed; }

  bool is_readable() const override { return m_read < m_request.size(); }
  bool is_writable() const override { return !m_failed; }

  ssize_t read(char *ptr, size_t size) override {
    const std::size_t count = std::min(size, m_request.size() - m_read);
    std::memcpy(ptr, m_request.data() + m_read, count);
    m_read += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char *ptr, size_t size) override {
    if (m_failed)
      return -1;
    // Small pieces (the head, a short body) are gathered and sent in one write after routing.
    if (m_link.pending() + size < WRITE_THROUGH) {
      m_link.out.append(ptr, size);
      return static_cast<ssize_t>(size);
    }
    std::array<iovec, 2> parts{};
    parts[0] = {m_link.out.data() + m_link.out_sent, m_link.pending()};
    parts[1] = {const_cast<char *>(ptr), size};
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = parts.size();
    ssize_t sent = 0;
    do {
      sent = ::sendmsg(m_link.sock, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      m_failed = true;
      return -1;
    }
    std::size_t taken = static_cast<std::size_t>(std::max<ssize_t>(sent, 0));
    m_link.sent_total += taken;
    const std::size_t from_pending = std::min(taken, m_link.pending());
    m_link.out_sent += from_pending;
    taken -= from_pending;
    if (m_link.pending() == 0) {
      m_link.out.clear();
      m_link.out_sent = 0;
    }
    m_link.out.append(ptr + taken, size - taken);
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string &ip, int &port) const override {
    ip = m_link.address;
    port = m_link.port;
  }

  void get_local_ip_and_port(std::string &ip, int &port) const override {
    if (!m_link.local) {
      sockaddr_storage address{};
      socklen_t length = sizeof address;
      std::pair<std::string, int> local{"", 0};
      if (::getsockname(m_link.sock, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        describe(address, local.first, local.second);
      m_link.local = std::move(local);
    }
    ip = m_link.local->first;
    port = m_link.local->second;
  }

  socket_t socket() const override { return m_link.sock; }

private:
  // From this size on an answer's bytes go to the socket as they are written.
  static constexpr std::size_t WRITE_THROUGH = 16 * 1024;

  Link &m_link;
  std::string_view m_request;
  std::size_t m_read = 0;
  bool m_failed = false;
};

} // namespace isoquad::daemon
