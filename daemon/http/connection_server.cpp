#include "http/connection_server.hpp"

#include "http/admission.hpp"
#include "http/request_policy.hpp"
#include "http/worker_pool.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace isoquad::daemon {
namespace {

using Clock = std::chrono::steady_clock;

// After an answer to a request whose body was not read, and after a refusal, what the client
// still sends is read and dropped for this long before the socket is closed: closing a socket
// with unread data resets the connection, and the reset can destroy the answer before the
// client has read it.
constexpr auto LINGER_TIME = std::chrono::milliseconds(1000);
// Sockets lingering at once; past this a refused client's socket is closed at once, reset or not.
constexpr std::size_t MAX_LINGERING = 256;
// Connections taken from the kernel's queue in one go before the other sockets are looked at.
constexpr int ACCEPT_BATCH = 64;
// When the process has no descriptor left, the listening socket rests this long.
constexpr auto ACCEPT_REST = std::chrono::milliseconds(100);

const char *reason_phrase(int status) {
  switch (status) {
  case 403:
    return "Forbidden";
  case 408:
    return "Request Timeout";
  case 431:
    return "Request Header Fields Too Large";
  case 503:
    return "Service Unavailable";
  default:
    return "Bad Request";
  }
}

std::string seconds_text(std::chrono::milliseconds time) {
  const auto count = time.count();
  return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

void describe(const sockaddr_storage &address, std::string &ip, int &port) {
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

std::string failure_answer(int status, const std::string &message) {
  nlohmann::json body = nlohmann::json::object();
  body["error"] = message;
  const std::string text = body.dump();
  return "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
         "\r\nConnection: close\r\n\r\n" + text;
}

// How a connection's thread hands it back.
enum class Ending {
  // Answered, and the next request has not begun: wait for it.
  Wait,
  // Done; the client may still be sending, so its bytes are read and dropped for a while.
  Linger,
  // Done, nothing left to read.
  Close,
};

// One activation of a client connection as the library's stream: from the first byte of a
// request until the connection waits for the next one again. Reads are held to the request's
// deadline and to what its head allows, the head's bytes are kept for the request policy, and
// the serving loop learns from here whether the next request starts where this one ended.
class Connection final : public httplib::Stream {
public:
  Connection(socket_t sock, const ConnectionLimits &limits, int stopping,
             const std::atomic<Clock::rep> &stop_deadline,
             const std::function<void(httplib::Request &)> &hook)
      : m_sock(sock), m_limits(limits), m_stopping(stopping), m_stop_deadline(stop_deadline), m_hook(hook) {}
  ~Connection() override = default;
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  void begin_request() {
    m_deadline = Clock::now() + m_limits.request_time;
    m_request_start = m_delivered;
    m_body_start = m_delivered;
    m_body_length.reset();
    m_body_refused = false;
    m_head.clear();
  }

  /// With the head read and before routing: puts the policy's headers back as they were sent,
  /// drops any byte ranges asked for, judges the body and allows that much to be read.
  void prepare(httplib::Request &request) {
    restore_policy_headers(request);
    request.headers.erase(ACCESS_KEY_ID_HEADER);
    request.headers.erase(LOCKED_SECONDS_HEADER);
    if (m_hook)
      m_hook(request);
    // No answer of the daemon is ranged; the library would build every range asked for, however
    // many, into one buffer of the answer's size times their number.
    request.ranges.clear();
    const PolicyHeaders headers = policy_headers_of(request);
    const BodyVerdict verdict = judge_body_of(headers, m_limits.body_bytes);
    m_body_start = m_delivered;
    if (const auto *length = std::get_if<std::size_t>(&verdict)) {
      m_body_length = *length;
      // A request with neither header has no body; the library would read one to the end of
      // the connection.
      if (headers.content_length.empty())
        request.set_header("Content-Length", "0");
    } else {
      // The routes answer the refusal without reading; nothing of the body may be read here.
      m_body_length = 0;
      m_body_refused = true;
    }
  }

  /// Whether the request was read exactly to its end, so that the next one starts there.
  [[nodiscard]] bool request_complete() const {
    return m_body_length && !m_body_refused && !m_failure && m_delivered - m_body_start == *m_body_length;
  }

  /// Whether bytes of a next request are already read, so that it must be served at once.
  [[nodiscard]] bool has_buffered() const { return m_buffer_start < m_buffer_end; }

  /// Ends the connection's part here: answers a request that ran out of time or room (the
  /// library, which only saw a failed read, would answer a bare 400) and stops sending.
  Ending finish() {
    if (m_failure)
      send_failure(*m_failure);
    ::shutdown(m_sock, SHUT_WR);
    if (m_peer_closed || (request_complete() && !has_buffered()))
      return Ending::Close;
    return Ending::Linger;
  }

  bool is_readable() const override {
    return m_buffer_start < m_buffer_end || wait(POLLIN, Clock::now(), Stop::Ends) == Waited::Ready;
  }

  // Asked only by an answer made as it goes (an event stream, between events): a client that has
  // closed its side has left, and the stream ends rather than wait to find out on a write.
  bool is_writable() const override {
    pollfd hang_up{m_sock, POLLRDHUP, 0};
    if (::poll(&hang_up, 1, 0) > 0 && (hang_up.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
      return false;
    return wait(POLLOUT, Clock::now() + m_limits.write_time, Stop::Grace) == Waited::Ready;
  }

  ssize_t read(char *ptr, size_t size) override {
    if (m_failure)
      return -1;
    const std::size_t allowed = allowance();
    if (allowed == 0) {
      if (!m_body_length)
        m_failure = BodyRefusal{431, "the request's line and headers are larger than " +
                                         std::to_string(m_limits.head_bytes) + " bytes"};
      return -1;
    }
    if (m_buffer_start == m_buffer_end) {
      switch (wait(POLLIN, m_deadline, Stop::Ends)) {
      case Waited::Ready:
        break;
      case Waited::TimedOut:
        m_failure = BodyRefusal{408, "the request was not complete within " +
                                         seconds_text(m_limits.request_time) + " of its first byte"};
        return -1;
      case Waited::Stopping:
      case Waited::Failed:
        return -1;
      }
      ssize_t received = 0;
      do {
        received = ::recv(m_sock, m_buffer.data(), m_buffer.size(), 0);
      } while (received < 0 && errno == EINTR);
      if (received == 0)
        m_peer_closed = true;
      if (received <= 0)
        return received;
      m_buffer_start = 0;
      m_buffer_end = static_cast<std::size_t>(received);
    }
    const std::size_t count = std::min({size, allowed, m_buffer_end - m_buffer_start});
    // The library reads the head a byte at a time; the policy judges what it read as sent.
    if (!m_body_length)
      m_head.append(m_buffer.data() + m_buffer_start, count);
    std::memcpy(ptr, m_buffer.data() + m_buffer_start, count);
    m_buffer_start += count;
    m_delivered += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char *ptr, size_t size) override {
    // The library's answer to a failed read is replaced by the one finish() sends.
    if (m_failure || peer_stopped_reading())
      return -1;
    const ssize_t sent = send(ptr, size);
    if (sent > 0)
      m_sent += static_cast<std::size_t>(sent);
    return sent;
  }

  void get_remote_ip_and_port(std::string &ip, int &port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(m_sock, reinterpret_cast<sockaddr *>(&address), &length) == 0)
      describe(address, ip, port);
  }

  void get_local_ip_and_port(std::string &ip, int &port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(m_sock, reinterpret_cast<sockaddr *>(&address), &length) == 0)
      describe(address, ip, port);
  }

  socket_t socket() const override { return m_sock; }

private:
  enum class Waited { Ready, TimedOut, Stopping, Failed };
  // Reads end when the server stops; a write gets the stop grace to finish.
  enum class Stop { Ends, Grace };

  Waited wait(short events, Clock::time_point deadline, Stop stop) const {
    bool stopping = false;
    for (;;) {
      if (stop == Stop::Grace && !stopping) {
        if (const Clock::rep until = m_stop_deadline.load(); until != 0) {
          stopping = true;
          deadline = std::min(deadline, Clock::time_point(Clock::duration(until)));
        }
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      std::array<pollfd, 2> items{pollfd{m_sock, events, 0}, pollfd{m_stopping, POLLIN, 0}};
      const nfds_t count = stopping ? 1 : 2;
      const int ready =
          ::poll(items.data(), count, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
      if (ready < 0 && errno == EINTR)
        continue;
      if (ready < 0)
        return Waited::Failed;
      // A hang-up or error counts as ready: the read or write that follows reports it. A write
      // that can go on goes on while stopping; a wait for the client ends.
      const bool socket_ready = items[0].revents != 0;
      const bool stop_seen = count == 2 && items[1].revents != 0;
      if (stop_seen && (stop == Stop::Ends || !socket_ready)) {
        if (stop == Stop::Ends)
          return Waited::Stopping;
        continue;
      }
      if (socket_ready)
        return Waited::Ready;
      if (left <= 0)
        return Waited::TimedOut;
    }
  }

  // Whether the client has taken nothing of what was sent for the write time, though some waits
  // for it. The kernel's buffers may hold megabytes, so a client that stops reading a long answer
  // or an event stream could otherwise go unnoticed while they fill; its connection is ended.
  bool peer_stopped_reading() {
    int queued = 0;
    if (::ioctl(m_sock, SIOCOUTQ, &queued) != 0 || queued < 0)
      return false;
    const std::size_t taken = m_sent - std::min(m_sent, static_cast<std::size_t>(queued));
    const Clock::time_point now = Clock::now();
    if (queued == 0 || taken > m_taken) {
      m_taken = taken;
      m_taken_at = now;
      return false;
    }
    return now - m_taken_at > m_limits.write_time;
  }

  ssize_t send(const char *ptr, size_t size) const {
    if (wait(POLLOUT, Clock::now() + m_limits.write_time, Stop::Grace) != Waited::Ready)
      return -1;
    ssize_t sent = 0;
    do {
      sent = ::send(m_sock, ptr, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
  }

  void send_failure(const BodyRefusal &failure) const {
    const std::string answer = failure_answer(failure.status, failure.message);
    std::size_t offset = 0;
    while (offset < answer.size()) {
      const ssize_t sent = send(answer.data() + offset, answer.size() - offset);
      if (sent <= 0)
        return;
      offset += static_cast<std::size_t>(sent);
    }
  }

  // The library percent-decodes header values and skips empty ones; the policy must judge the
  // values as sent, so its headers are replaced by the ones read from the head's bytes.
  void restore_policy_headers(httplib::Request &request) const {
    const PolicyHeaders sent = policy_headers(m_head);
    for (const char *name : {"Host", "Origin", "Content-Length", "Transfer-Encoding"})
      request.headers.erase(name);
    const auto put = [&request](const char *name, const std::vector<std::string> &values) {
      for (const std::string &value : values)
        request.headers.emplace(name, value);
    };
    put("Host", sent.host);
    put("Origin", sent.origin);
    put("Content-Length", sent.content_length);
    put("Transfer-Encoding", sent.transfer_encoding);
  }

  // Bytes the library may still read of this request: the rest of the head's room until the
  // head is judged, then the rest of the declared body.
  [[nodiscard]] std::size_t allowance() const {
    if (!m_body_length)
      return m_limits.head_bytes - std::min(m_limits.head_bytes, m_delivered - m_request_start);
    return *m_body_length - std::min(*m_body_length, m_delivered - m_body_start);
  }

  const socket_t m_sock;
  const ConnectionLimits &m_limits;
  const int m_stopping;
  const std::atomic<Clock::rep> &m_stop_deadline;
  const std::function<void(httplib::Request &)> &m_hook;
  std::array<char, 4096> m_buffer{};
  std::size_t m_buffer_start = 0;
  std::size_t m_buffer_end = 0;
  Clock::time_point m_deadline;
  // Bytes handed to the library over this activation, and where the request and its body began.
  std::size_t m_delivered = 0;
  std::size_t m_request_start = 0;
  std::size_t m_body_start = 0;
  std::optional<std::size_t> m_body_length;
  bool m_body_refused = false;
  bool m_peer_closed = false;
  // Bytes sent, and how many of them the client had taken when it last took any.
  std::size_t m_sent = 0;
  std::size_t m_taken = 0;
  Clock::time_point m_taken_at = Clock::now();
  std::string m_head;
  std::optional<BodyRefusal> m_failure;
};

} // namespace

PolicyHeaders policy_headers_of(const httplib::Request &request) {
  PolicyHeaders headers;
  const auto collect = [&request](const char *name, std::vector<std::string> &values) {
    const auto [first, last] = request.headers.equal_range(name);
    for (auto header = first; header != last; ++header)
      values.push_back(header->second);
  };
  collect("Host", headers.host);
  collect("Origin", headers.origin);
  collect("Content-Length", headers.content_length);
  collect("Transfer-Encoding", headers.transfer_encoding);
  return headers;
}

// One run of serve(): the thread that accepts connections and watches the waiting and lingering
// ones, the pool that serves requests, and the bookkeeping of which connection is where. A
// connection belongs to this thread while it waits or lingers, and to a pool thread while a
// request is served; the pool thread hands it back through a queue.
class ConnectionServer::Serving {
public:
  explicit Serving(ConnectionServer &server)
      : m_server(server), m_limits(server.m_limits),
        m_admission({.max_open = m_limits.max_connections, .max_per_address = m_limits.max_per_address}),
        m_pool({.min_threads = m_limits.min_threads,
                .max_threads = m_limits.max_threads,
                .max_waiting = m_limits.max_waiting_requests,
                .linger = m_limits.thread_linger}),
        m_epoll(::epoll_create1(EPOLL_CLOEXEC)), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (m_epoll < 0 || m_wake < 0)
      throw std::system_error(errno, std::generic_category(), "epoll");
  }

  ~Serving() {
    ::close(m_epoll);
    ::close(m_wake);
  }
  Serving(const Serving &) = delete;
  Serving &operator=(const Serving &) = delete;

  void run() {
    const socket_t listener = m_server.svr_sock_;
    ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
    watch(listener, LISTENER);
    watch(m_server.m_stopping, STOPPING);
    watch(m_wake, WAKE);
    watch(m_server.m_closing_wake, CLOSING);
    std::array<epoll_event, 64> events{};
    bool stopping = false;
    while (!stopping) {
      const int count = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), next_timeout());
      if (count < 0 && errno != EINTR)
        break;
      for (int index = 0; index < count; ++index) {
        const std::uint64_t tag = events[static_cast<std::size_t>(index)].data.u64;
        if (tag == STOPPING)
          stopping = true;
        else if (tag == LISTENER)
          accept_connections(listener);
        else if (tag == WAKE)
          take_handbacks();
        else if (tag == CLOSING)
          close_asked();
        else
          on_ready(tag);
      }
      expire();
    }
    // Waiting and lingering connections are closed at once; the pool's threads end theirs at
    // their next wait for the client, or when the grace for an answer being written is over.
    for (const auto &[id, link] : m_links) {
      if (link.where != Where::Served)
        ::close(link.sock);
    }
    m_pool.shutdown();
    std::lock_guard lock(m_handback_mutex);
    for (const auto &[id, ending] : m_handbacks)
      ::close(m_links.at(id).sock);
  }

private:
  enum class Where { Waiting, Served, Lingering };
  struct Link {
    socket_t sock = -1;
    std::string address;
    int port = 0;
    std::size_t served = 0;
    Where where = Where::Waiting;
    Clock::time_point deadline;
    // Whether the admission counts it (a refused connection lingers without being admitted).
    bool admitted = false;
  };

  // Tags of the epoll entries that are not connections; connection ids start above them.
  static constexpr std::uint64_t LISTENER = 1;
  static constexpr std::uint64_t STOPPING = 2;
  static constexpr std::uint64_t WAKE = 3;
  static constexpr std::uint64_t CLOSING = 4;

  void watch(int fd, std::uint64_t tag) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = tag;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
  }

  void set_deadline(std::uint64_t id, Link &link, Clock::time_point deadline) {
    m_deadlines.erase({link.deadline, id});
    link.deadline = deadline;
    m_deadlines.emplace(deadline, id);
  }

  [[nodiscard]] int next_timeout() const {
    std::optional<Clock::time_point> next;
    if (!m_deadlines.empty())
      next = m_deadlines.begin()->first;
    if (m_listener_rests_until)
      next = next ? std::min(*next, *m_listener_rests_until) : *m_listener_rests_until;
    if (!next)
      return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
  }

  void accept_connections(socket_t listener) {
    for (int accepted = 0; accepted < ACCEPT_BATCH; ++accepted) {
      sockaddr_storage address{};
      socklen_t length = sizeof address;
      const socket_t sock =
          ::accept4(listener, reinterpret_cast<sockaddr *>(&address), &length, SOCK_CLOEXEC);
      if (sock < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Nothing more can be opened now; rather than spin on a listener that stays readable,
          // it rests a moment while the connections in hand end.
          ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, listener, nullptr);
          m_listener_rests_until = Clock::now() + ACCEPT_REST;
        }
        return;
      }
      const int yes = 1;
      // Headers and body go out in separate writes; without this a small answer waits for the
      // client's delayed acknowledgement (tens of milliseconds).
      ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      std::string ip;
      int port = 0;
      describe(address, ip, port);
      admit(sock, ip, port);
    }
  }

  void admit(socket_t sock, const std::string &address, int port) {
    const std::uint64_t id = m_next_id++;
    if (m_server.m_address_filter) {
      if (auto refusal = m_server.m_address_filter(address)) {
        Link &refused = m_links.try_emplace(id).first->second;
        refused.sock = sock;
        refused.address = address;
        refuse(id, refused, 403, *refusal);
        return;
      }
    }
    const Admission::Verdict verdict = m_admission.admit(id, address);
    for (const Admission::Id evicted : verdict.evict)
      close_link(evicted);
    Link &link = m_links.try_emplace(id).first->second;
    link.sock = sock;
    link.address = address;
    link.port = port;
    if (!verdict.admitted) {
      refuse(id, link, 503, verdict.refusal);
      return;
    }
    link.admitted = true;
    wait_for_request(id, link);
  }

  void wait_for_request(std::uint64_t id, Link &link) {
    link.where = Where::Waiting;
    set_deadline(id, link, Clock::now() + m_limits.idle_time);
    m_admission.wait(id);
    watch(link.sock, id);
  }

  // Answers at once and lets what the client sends drain. The socket's send buffer is empty at
  // this point, so the short answer goes out without waiting.
  void refuse(std::uint64_t id, Link &link, int status, const std::string &message) {
    const std::string answer = failure_answer(status, message);
    [[maybe_unused]] const ssize_t sent =
        ::send(link.sock, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(link.sock, SHUT_WR);
    linger(id, link);
  }

  void linger(std::uint64_t id, Link &link) {
    if (link.admitted) {
      m_admission.close(id);
      link.admitted = false;
    }
    if (m_lingering >= MAX_LINGERING) {
      close_link(id);
      return;
    }
    ++m_lingering;
    link.where = Where::Lingering;
    set_deadline(id, link, Clock::now() + LINGER_TIME);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = id;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, link.sock, &event);
  }

  void close_link(std::uint64_t id) {
    const auto found = m_links.find(id);
    if (found == m_links.end())
      return;
    Link &link = found->second;
    if (link.where != Where::Served) {
      ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, link.sock, nullptr);
      m_deadlines.erase({link.deadline, id});
    }
    if (link.where == Where::Lingering)
      --m_lingering;
    if (link.admitted)
      m_admission.close(id);
    ::close(link.sock);
    m_links.erase(found);
  }

  void on_ready(std::uint64_t id) {
    const auto found = m_links.find(id);
    if (found == m_links.end())
      return;
    Link &link = found->second;
    if (link.where == Where::Lingering) {
      std::array<char, 4096> dropped{};
      ssize_t received = 0;
      do {
        received = ::recv(link.sock, dropped.data(), dropped.size(), MSG_DONTWAIT);
      } while (received > 0);
      if (received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        close_link(id);
      return;
    }
    // A request has begun to arrive (or the client hung up): a pool thread takes it from here.
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, link.sock, nullptr);
    m_deadlines.erase({link.deadline, id});
    m_admission.resume(id);
    link.where = Where::Served;
    Link *served = &link;
    if (!m_pool.submit([this, id, served] { serve(id, *served); })) {
      refuse(id, link, 503,
             "the daemon is busy with " + std::to_string(m_limits.max_threads) +
                 " requests; try again in a moment");
    }
  }

  // On a pool thread: serves requests until the connection waits for its next one or ends.
  void serve(std::uint64_t id, Link &link) {
    Connection connection(link.sock, m_limits, m_server.m_stopping, m_server.m_stop_deadline,
                          m_server.m_request_hook);
    Ending ending = Ending::Close;
    for (;;) {
      connection.begin_request();
      bool client_closes = false;
      const bool last = link.served + 1 >= m_limits.keep_alive_requests;
      const bool answered =
          m_server.process_request(connection, last, client_closes,
                                   [&connection](httplib::Request &request) { connection.prepare(request); });
      ++link.served;
      if (!answered || client_closes || last || !connection.request_complete()) {
        ending = connection.finish();
        break;
      }
      if (!connection.has_buffered()) {
        ending = Ending::Wait;
        break;
      }
    }
    {
      std::lock_guard lock(m_handback_mutex);
      m_handbacks.emplace_back(id, ending);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
  }

  void take_handbacks() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(m_wake, &count, sizeof count);
    std::vector<std::pair<std::uint64_t, Ending>> handbacks;
    {
      std::lock_guard lock(m_handback_mutex);
      handbacks.swap(m_handbacks);
    }
    for (const auto &[id, ending] : handbacks) {
      Link &link = m_links.at(id);
      switch (ending) {
      case Ending::Wait:
        wait_for_request(id, link);
        break;
      case Ending::Linger:
        linger(id, link);
        break;
      case Ending::Close:
        close_link(id);
        break;
      }
    }
  }

  void close_asked() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(m_server.m_closing_wake, &count, sizeof count);
    std::vector<std::pair<std::string, int>> peers;
    {
      std::lock_guard lock(m_server.m_closing_mutex);
      peers.swap(m_server.m_closing);
    }
    std::vector<std::uint64_t> closing;
    for (const auto &[id, link] : m_links) {
      if (link.where != Where::Waiting)
        continue;
      for (const auto &[address, port] : peers) {
        if (link.address == address && link.port == port)
          closing.push_back(id);
      }
    }
    for (const std::uint64_t id : closing)
      close_link(id);
  }

  void expire() {
    const Clock::time_point now = Clock::now();
    if (m_listener_rests_until && *m_listener_rests_until <= now) {
      m_listener_rests_until.reset();
      watch(m_server.svr_sock_, LISTENER);
    }
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now)
      close_link(m_deadlines.begin()->second);
  }

  ConnectionServer &m_server;
  const ConnectionLimits &m_limits;
  Admission m_admission;
  WorkerPool m_pool;
  const int m_epoll;
  // Readable when a pool thread has handed a connection back.
  const int m_wake;
  std::map<std::uint64_t, Link> m_links;
  std::set<std::pair<Clock::time_point, std::uint64_t>> m_deadlines;
  std::size_t m_lingering = 0;
  std::optional<Clock::time_point> m_listener_rests_until;
  std::uint64_t m_next_id = 16;
  std::mutex m_handback_mutex;
  std::vector<std::pair<std::uint64_t, Ending>> m_handbacks;
};

ConnectionServer::ConnectionServer(const ConnectionLimits &limits)
    : m_limits(limits), m_stopping(::eventfd(0, EFD_CLOEXEC)),
      m_closing_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (m_stopping < 0 || m_closing_wake < 0)
    throw std::system_error(errno, std::generic_category(), "eventfd");
  // These only shape the Keep-Alive header of the answers; the serving loop enforces them.
  set_keep_alive_max_count(limits.keep_alive_requests);
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.idle_time).count());
  set_payload_max_length(limits.body_bytes);
}

ConnectionServer::~ConnectionServer() {
  ::close(m_stopping);
  ::close(m_closing_wake);
}

void ConnectionServer::close_waiting(std::vector<std::pair<std::string, int>> peers) {
  {
    std::lock_guard lock(m_closing_mutex);
    m_closing.insert(m_closing.end(), peers.begin(), peers.end());
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_closing_wake, &one, sizeof one);
}

void ConnectionServer::widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }

void ConnectionServer::serve() {
  {
    Serving serving(*this);
    serving.run();
  }
  const socket_t listener = svr_sock_.exchange(INVALID_SOCKET);
  if (listener != INVALID_SOCKET)
    ::close(listener);
}

void ConnectionServer::stop_serving() {
  m_stop_deadline = (Clock::now() + m_limits.stop_grace).time_since_epoch().count();
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_stopping, &one, sizeof one);
}

} // namespace isoquad::daemon
