#include "http/connection_server.hpp"

#include "http/request_policy.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace isoquad::daemon {
namespace {

using Clock = std::chrono::steady_clock;

// After an answer to a request whose body was not read, what the client still sends is read and
// dropped for this long before the socket is closed: closing a socket with unread data resets
// the connection, and the reset can destroy the answer before the client has read it.
constexpr auto LINGER_TIME = std::chrono::milliseconds(1000);

// Threads are started when every one is busy, up to a limit, and kept for later: an idle thread
// costs a little memory, a busy pool costs every other client its answer.
class GrowingThreadPool final : public httplib::TaskQueue {
public:
  explicit GrowingThreadPool(std::size_t max_threads) : m_max_threads(max_threads) {}
  ~GrowingThreadPool() override = default;
  GrowingThreadPool(const GrowingThreadPool &) = delete;
  GrowingThreadPool &operator=(const GrowingThreadPool &) = delete;

  void enqueue(std::function<void()> job) override {
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
    // Each waiting thread takes one job; jobs beyond them need a thread of their own.
    if (m_jobs.size() > m_idle && m_threads.size() < m_max_threads) {
      try {
        m_threads.emplace_back([this] { work(); });
      } catch (const std::system_error &) {
        // No thread to spare: the job waits for one of the running ones.
      }
    }
    m_wake.notify_one();
  }

  void shutdown() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
      threads.swap(m_threads);
    }
    m_wake.notify_all();
    for (std::thread &thread : threads)
      thread.join();
  }

private:
  void work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      ++m_idle;
      m_wake.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
      --m_idle;
      // Jobs queued before the shutdown still run; each ends at once on a stopping server.
      if (m_jobs.empty())
        return;
      std::function<void()> job = std::move(m_jobs.front());
      m_jobs.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  const std::size_t m_max_threads;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_jobs;
  std::vector<std::thread> m_threads;
  std::size_t m_idle = 0;
  bool m_stopping = false;
};

const char *reason_phrase(int status) {
  switch (status) {
  case 408:
    return "Request Timeout";
  case 431:
    return "Request Header Fields Too Large";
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

// One client connection as the library's stream: reads are held to the request's deadline and
// to what its head allows, and the loop in process_and_close_socket learns from here whether
// the next request starts where this one ended.
class Connection final : public httplib::Stream {
public:
  Connection(socket_t sock, const ConnectionLimits &limits, int stopping)
      : m_sock(sock), m_limits(limits), m_stopping(stopping) {}
  ~Connection() override = default;
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  /// Waits up to the idle time for the next request; false when the connection is to close.
  bool wait_for_request() {
    if (m_buffer_start < m_buffer_end)
      return true;
    return wait(POLLIN, Clock::now() + m_limits.idle_time, Stop::Counts) == Waited::Ready;
  }

  void begin_request() {
    m_deadline = Clock::now() + m_limits.request_time;
    m_request_start = m_delivered;
    m_body_start = m_delivered;
    m_body_length.reset();
    m_body_refused = false;
    m_in_request = true;
  }

  /// With the head read and before routing: judges the body and allows that much to be read.
  void plan_body(httplib::Request &request) {
    const BodyVerdict verdict = judge_request_body(request, m_limits.body_bytes);
    m_body_start = m_delivered;
    if (const auto *length = std::get_if<std::size_t>(&verdict)) {
      m_body_length = *length;
      // A request with neither header has no body; the library would read one to the end of
      // the connection.
      if (!request.has_header("Content-Length"))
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

  /// Answers a request that ran out of time or room (the library, which only saw a failed read,
  /// would answer a bare 400), then closes the connection.
  void close() {
    if (m_failure)
      send_failure(*m_failure);
    ::shutdown(m_sock, SHUT_WR);
    if (m_in_request && !request_complete()) {
      const auto until = Clock::now() + LINGER_TIME;
      std::array<char, 4096> dropped{};
      while (wait(POLLIN, until, Stop::Counts) == Waited::Ready &&
             ::recv(m_sock, dropped.data(), dropped.size(), 0) > 0) {
      }
    }
    ::close(m_sock);
  }

  bool is_readable() const override {
    return m_buffer_start < m_buffer_end || wait(POLLIN, Clock::now(), Stop::Counts) == Waited::Ready;
  }

  bool is_writable() const override {
    return wait(POLLOUT, Clock::now() + m_limits.write_time, Stop::Ignored) == Waited::Ready;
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
      switch (wait(POLLIN, m_deadline, Stop::Counts)) {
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
      if (received <= 0)
        return received;
      m_buffer_start = 0;
      m_buffer_end = static_cast<std::size_t>(received);
    }
    const std::size_t count = std::min({size, allowed, m_buffer_end - m_buffer_start});
    std::memcpy(ptr, m_buffer.data() + m_buffer_start, count);
    m_buffer_start += count;
    m_delivered += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char *ptr, size_t size) override {
    // The library's answer to a failed read is replaced by the one close() sends.
    if (m_failure)
      return -1;
    return send(ptr, size);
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
  // Reads give up when the server stops; an answer being written is still finished.
  enum class Stop { Counts, Ignored };

  Waited wait(short events, Clock::time_point deadline, Stop stop) const {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      std::array<pollfd, 2> items{pollfd{m_sock, events, 0}, pollfd{m_stopping, POLLIN, 0}};
      const nfds_t count = stop == Stop::Counts ? 2 : 1;
      const int ready =
          ::poll(items.data(), count, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
      if (ready < 0 && errno == EINTR)
        continue;
      if (ready < 0)
        return Waited::Failed;
      if (count == 2 && items[1].revents != 0)
        return Waited::Stopping;
      // A hang-up or error counts as ready: the read or write that follows reports it.
      if (items[0].revents != 0)
        return Waited::Ready;
      if (left <= 0)
        return Waited::TimedOut;
    }
  }

  ssize_t send(const char *ptr, size_t size) const {
    if (wait(POLLOUT, Clock::now() + m_limits.write_time, Stop::Ignored) != Waited::Ready)
      return -1;
    ssize_t sent = 0;
    do {
      sent = ::send(m_sock, ptr, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
  }

  void send_failure(const BodyRefusal &failure) const {
    nlohmann::json body = nlohmann::json::object();
    body["error"] = failure.message;
    const std::string text = body.dump();
    const std::string answer =
        "HTTP/1.1 " + std::to_string(failure.status) + " " + reason_phrase(failure.status) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
        "\r\nConnection: close\r\n\r\n" + text;
    std::size_t offset = 0;
    while (offset < answer.size()) {
      const ssize_t sent = send(answer.data() + offset, answer.size() - offset);
      if (sent <= 0)
        return;
      offset += static_cast<std::size_t>(sent);
    }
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
  // The library reads a request's head one byte at a time.
  std::array<char, 4096> m_buffer{};
  std::size_t m_buffer_start = 0;
  std::size_t m_buffer_end = 0;
  Clock::time_point m_deadline;
  // Bytes handed to the library over the connection's life, and where the request and its
  // body began among them.
  std::size_t m_delivered = 0;
  std::size_t m_request_start = 0;
  std::size_t m_body_start = 0;
  std::optional<std::size_t> m_body_length;
  bool m_body_refused = false;
  bool m_in_request = false;
  std::optional<BodyRefusal> m_failure;
};

} // namespace

BodyVerdict judge_request_body(const httplib::Request &request, std::size_t limit) {
  std::vector<std::string_view> lengths;
  const auto [first, last] = request.headers.equal_range("Content-Length");
  for (auto header = first; header != last; ++header)
    lengths.emplace_back(header->second);
  std::optional<std::string_view> encoding;
  if (const auto header = request.headers.find("Transfer-Encoding"); header != request.headers.end())
    encoding = header->second;
  return judge_body(encoding, lengths, limit);
}

ConnectionServer::ConnectionServer(const ConnectionLimits &limits)
    : m_limits(limits), m_stopping(::eventfd(0, EFD_CLOEXEC)) {
  if (m_stopping < 0)
    throw std::system_error(errno, std::generic_category(), "eventfd");
  new_task_queue = [max = limits.max_connections] { return new GrowingThreadPool(max); };
  // These only shape the Keep-Alive header of the answers; the loop below enforces them.
  set_keep_alive_max_count(limits.keep_alive_requests);
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.idle_time).count());
  set_payload_max_length(limits.body_bytes);
}

ConnectionServer::~ConnectionServer() { ::close(m_stopping); }

void ConnectionServer::widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }

void ConnectionServer::stop_serving() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_stopping, &one, sizeof one);
  stop();
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
  Connection connection(sock, m_limits, m_stopping);
  for (std::size_t served = 0; served < m_limits.keep_alive_requests; ++served) {
    if (!connection.wait_for_request())
      break;
    connection.begin_request();
    bool client_closes = false;
    const bool last = served + 1 == m_limits.keep_alive_requests;
    const bool answered =
        process_request(connection, last, client_closes,
                        [&connection](httplib::Request &request) { connection.plan_body(request); });
    if (!answered || client_closes || !connection.request_complete())
      break;
  }
  connection.close();
  return true;
}

} // namespace isoquad::daemon
