#pragma once

// The daemon's HTTP connections. The library parses and routes the requests; this decides which
// connections are kept, how long a client may take and how much it may send, so that slow, idle,
// numerous or endless clients neither hold memory nor keep anyone else's requests waiting:
// - one thread watches every connection that waits for a request (a new one, or a kept-alive
//   one between requests); only a connection whose request has begun to arrive takes a thread
//   from a pool, and gives it back once answered. Hundreds of idle or polling clients thus cost
//   a socket each, not a thread;
// - the connections kept open are bounded in all and per client address; past a bound, the
//   connection that has waited longest for its next request is closed to make room, and when
//   none waits the newcomer is answered 503 at once (admission.hpp);
// - when every thread is busy, a bounded number of requests wait for one; the rest are answered
//   503 at once;
// - a request's head and body must arrive within one deadline counted from its first byte,
//   however they are dribbled; the head is limited in size, and the body is read only as far as
//   its head declared, after the head was judged (judge_head in request_policy.hpp), which reads
//   the head's bytes as sent, not as the library decoded them;
// - a kept-alive connection waits a short time for its next request and is then closed;
// - a stop request ends every connection within a short grace, answers being written included.

#include "http/request_policy.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace isoquad::daemon {

/// The headers the request policy judges, as the client sent them: the connection puts them back
/// into the request in place of the library's decoded copies before the request is routed.
[[nodiscard]] PolicyHeaders policy_headers_of(const httplib::Request &request);

/// Headers only the daemon itself sets on a request, after its request hook has judged it; a
/// client's own copies are removed before the hook runs.
inline constexpr const char *ACCESS_KEY_ID_HEADER = "Isoquad-Access-Key-Id";
inline constexpr const char *LOCKED_SECONDS_HEADER = "Isoquad-Locked-Seconds";

struct ConnectionLimits {
  /// From the first byte of a request to its last, head and body together.
  std::chrono::milliseconds request_time;
  /// From the end of an answer (or the connection's opening) to the first byte of the next request.
  std::chrono::milliseconds idle_time;
  /// For each write of an answer to make progress.
  std::chrono::milliseconds write_time;
  /// The request line and headers together.
  std::size_t head_bytes;
  /// The largest body read; a larger declared length is refused before reading.
  std::size_t body_bytes;
  std::size_t keep_alive_requests;
  /// Connections kept open at once, waiting ones included, in all and from one client address.
  std::size_t max_connections;
  std::size_t max_per_address;
  /// Requests served at once: each holds a thread while it is read, answered and written.
  std::size_t max_threads;
  /// Threads kept ready however long they wait, and how long the others wait before they end.
  std::size_t min_threads;
  std::chrono::milliseconds thread_linger;
  /// Requests that may wait for a thread while all are busy.
  std::size_t max_waiting_requests;
  /// After a stop request, how long an answer being written may still take.
  std::chrono::milliseconds stop_grace;
};

class ConnectionServer final : public httplib::Server {
public:
  explicit ConnectionServer(const ConnectionLimits &limits);
  ~ConnectionServer() override;
  ConnectionServer(const ConnectionServer &) = delete;
  ConnectionServer &operator=(const ConnectionServer &) = delete;

  /// After binding: lets a burst of connections queue. The library listens with a backlog of 5,
  /// and a connection the kernel drops is tried again only a second later.
  void widen_backlog();
  /// Accepts and serves connections until stop_serving(); returns once every one has ended.
  void serve();
  /// Stops accepting, and ends every connection at its next wait for the client; an answer being
  /// written gets the stop grace to finish.
  void stop_serving();

  /// Refuses, at once and with 403, connections from the addresses it answers a reason for;
  /// nothing such a client sends is read. Set before serve().
  void set_address_filter(std::function<std::optional<std::string>(const std::string &address)> filter) {
    m_address_filter = std::move(filter);
  }
  /// Runs on each request once its head is read, before it is judged and routed. Set before serve().
  void set_request_hook(std::function<void(httplib::Request &)> hook) { m_request_hook = std::move(hook); }
  /// Closes, at once, the connections from these peers (address and port) that wait for their
  /// next request; those in the middle of a request end as usual.
  void close_waiting(std::vector<std::pair<std::string, int>> peers);

private:
  class Serving;
  friend class Serving;

  ConnectionLimits m_limits;
  // An eventfd that becomes readable, for good, once stop_serving() is called.
  int m_stopping = -1;
  // When answers being written must end, as steady-clock ticks; 0 until stop_serving().
  std::atomic<std::chrono::steady_clock::rep> m_stop_deadline{0};
  std::function<std::optional<std::string>(const std::string &)> m_address_filter;
  std::function<void(httplib::Request &)> m_request_hook;
  // Peers whose waiting connections are to be closed, and an eventfd that says there are some.
  std::mutex m_closing_mutex;
  std::vector<std::pair<std::string, int>> m_closing;
  int m_closing_wake = -1;
};

} // namespace isoquad::daemon
