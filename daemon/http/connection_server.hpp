#pragma once

// The daemon's HTTP connections. The library parses and routes the requests; this decides how
// long a client may take and how much it may send, so that slow, idle or endless clients neither
// hold memory nor keep the page's requests waiting:
// - every connection has a thread of its own from a pool that grows when all are busy, so a
//   client that sends slowly holds only its own thread;
// - a request's head and body must arrive within one deadline counted from its first byte,
//   however they are dribbled (the library's read timeout starts again with every byte);
// - the head is limited in size, and the body is read only as far as its head declared, after
//   the head was judged (judge_body in request_policy.hpp);
// - a kept-alive connection waits a short time for its next request and is then closed.

#include "http/request_policy.hpp"

#include <httplib.h>

#include <chrono>
#include <cstddef>

namespace isoquad::daemon {

/// judge_body on a request's Transfer-Encoding and Content-Length headers.
[[nodiscard]] BodyVerdict judge_request_body(const httplib::Request &request, std::size_t limit);

struct ConnectionLimits {
  /// From the first byte of a request to its last, head and body together.
  std::chrono::milliseconds request_time;
  /// From the end of an answer to the first byte of the next request.
  std::chrono::milliseconds idle_time;
  /// For each write of an answer to make progress.
  std::chrono::milliseconds write_time;
  /// The request line and headers together.
  std::size_t head_bytes;
  /// The largest body read; a larger declared length is refused before reading.
  std::size_t body_bytes;
  std::size_t keep_alive_requests;
  /// Connections served at once; further ones wait for a thread.
  std::size_t max_connections;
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
  /// Stops listening and ends every connection at its next wait for the client.
  void stop_serving();

private:
  bool process_and_close_socket(socket_t sock) override;

  ConnectionLimits m_limits;
  // An eventfd that becomes readable, for good, once stop_serving() is called.
  int m_stopping = -1;
};

} // namespace isoquad::daemon
