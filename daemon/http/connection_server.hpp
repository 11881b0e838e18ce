#pragma once

// The daemon's HTTP connections. The library parses and routes the requests; this decides which
// connections are kept, how long a client may take and how much it may send, so that slow, idle,
// numerous or endless clients neither hold memory nor keep anyone else's requests waiting:
// - no thread waits for a client. A few threads wait together for whatever happens on any
//   connection; the one that is woken reads what arrived and goes back to waiting unless a whole
//   request (head and declared body) is there, which it then serves itself, and writes as much
//   of the answer as the socket takes. What is left of an answer is written as the client takes
//   it, by whichever thread is woken. A dribbled head thus costs a socket and a deadline, never a
//   thread, and a request crosses no thread on its way to its answer. A thread that starts
//   serving while no other waits starts another first (up to a limit), so that a slow answer
//   never holds up anyone else's request; threads beyond the few kept end after a quiet while.
//   Every thread sleeps until something happens or the next deadline is due: at rest, with no
//   client, nothing wakes;
// - the connections kept open are bounded in all and per client address; past a bound, the
//   connection that has made the least progress is closed to make room, and only when all are
//   being served is the newcomer answered 503 (admission.hpp);
// - a request's head and body must arrive within one deadline counted from its first byte,
//   however they are dribbled; the head is limited in size, and the body is read only as far as
//   its head declared, after the head was judged (request_head.hpp), reading its bytes as sent;
// - with a head gate (the network listener), every request is judged by the gate on its head,
//   before its body is read and before anything else answers it, and a connection that has not
//   had a request pass the gate within its time is closed, and reported;
// - an event stream is written by the same threads as its events come, holding no thread;
// - a kept-alive connection waits a short time for its next request and is then closed;
// - a stop request ends every connection at once.

#include "http/request_head.hpp"
#include "http/request_policy.hpp"
#include "live/event_stream.hpp"

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace isoquad::daemon {

/// The headers the request policy judges, as the client sent them: the connection puts them back
/// into the request in place of the library's decoded copies before the request is routed.
[[nodiscard]] PolicyHeaders policy_headers_of(const httplib::Request &request);

/// A header only the daemon itself sets on a request, from its head gate's verdict; a client's own
/// copy is removed before the gate's is set.
inline constexpr const char *ACCESS_KEY_ID_HEADER = "Isoquad-Access-Key-Id";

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
  /// A connection that became an event stream no longer counts: the streams have slots of their own.
  std::size_t max_connections;
  std::size_t max_per_address;
  /// Requests served at once; one thread more waits for the rest.
  std::size_t max_threads;
  /// Threads kept however long they wait, and how long the others wait before they end.
  std::size_t min_threads;
  std::chrono::milliseconds thread_linger;
};

/// An answer the connection server writes itself, without routing: a refusal.
struct ConnectionRefusal {
  int status = 0;
  std::string message;
  std::vector<std::pair<std::string, std::string>> headers;
};

/// What a head gate decides about a complete request, before anything else reads it.
struct GateVerdict {
  /// Answered with this, and the connection closed, instead of being routed.
  std::optional<ConnectionRefusal> refusal;
  /// Headers the daemon sets on the request for its routes (the key's id).
  std::vector<std::pair<std::string, std::string>> notes;
};

class ConnectionServer final : public httplib::Server {
public:
  using AddressFilter = std::function<std::optional<ConnectionRefusal>(const std::string &address)>;
  using HeadGate = std::function<GateVerdict(const RequestHead &head, const std::string &address, int port)>;

  explicit ConnectionServer(const ConnectionLimits &limits);
  ~ConnectionServer() override;
  ConnectionServer(const ConnectionServer &) = delete;
  ConnectionServer &operator=(const ConnectionServer &) = delete;

  /// After binding: lets a burst of connections queue. The library listens with a backlog of 5,
  /// and a connection the kernel drops is tried again only a second later.
  void widen_backlog();
  /// Accepts and serves connections until stop_serving(); returns once every one has ended.
  void serve();
  /// Stops accepting and ends every connection; an answer being served is cut off when written.
  void stop_serving();

  /// Refuses, at once and with the refusal it answers, connections from the addresses it answers
  /// one for; nothing such a client sends is read. Set before serve().
  void set_address_filter(AddressFilter filter) { m_address_filter = std::move(filter); }
  /// Judges every complete request by its head before the library reads it; a connection that
  /// has had no request pass within `time` of its opening is closed, and `closed` told its
  /// address. Set before serve().
  void set_head_gate(HeadGate gate, std::chrono::milliseconds time,
                     std::function<void(const std::string &address)> closed) {
    m_head_gate = std::move(gate);
    m_gate_time = time;
    m_gate_closed = std::move(closed);
  }
  /// Closes, at once, the connections from these peers (address and port) that wait for their
  /// next request; those in the middle of a request end as usual.
  void close_waiting(std::vector<std::pair<std::string, int>> peers);

  /// For a route answering with an event stream, from inside the content provider it set with
  /// set_chunked_content_provider (which must then return false): the connection follows
  /// `stream` from then on, each of its bytes sent as they come as a chunk of the answer, and
  /// holds no thread. False (and nothing done) outside a connection server's request.
  static bool follow(std::shared_ptr<EventStream> stream);

private:
  class Serving;
  friend class Serving;

  ConnectionLimits m_limits;
  // An eventfd that becomes readable, for good, once stop_serving() is called.
  int m_stopping = -1;
  AddressFilter m_address_filter;
  HeadGate m_head_gate;
  std::chrono::milliseconds m_gate_time{0};
  std::function<void(const std::string &)> m_gate_closed;
  mutable std::mutex m_serving_mutex;
  Serving *m_serving = nullptr;
};

} // namespace isoquad::daemon
