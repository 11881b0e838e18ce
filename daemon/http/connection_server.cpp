// The connection server: reading a connection's bytes, serving its complete requests, writing the
// answers and event streams.

#include "http/connection_serving.hpp"

namespace isoquad::daemon {
namespace {

using namespace serving;

// The stream a route asked the serving thread's connection to follow.
thread_local std::shared_ptr<EventStream> *t_followed = nullptr;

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
  collect(WINDOW_SECRET_HEADER, headers.window_secret);
  return headers;
}

void ConnectionServer::Serving::on_event(std::uint64_t id, std::uint32_t events) {
  Link *claimed = claim(id);
  if (claimed == nullptr)
    return;
  Link &link = *claimed;
  if ((events & EPOLLOUT) != 0 || link.pending() > 0)
    flush(link);
  switch (link.phase) {
  case Phase::Lingering:
    drain(link);
    break;
  case Phase::Streaming:
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0)
      drain(link);
    if (link.phase == Phase::Streaming && link.pending() == 0)
      pump(link);
    break;
  case Phase::Reading:
    if (link.pending() == 0)
      read_and_serve(link);
    break;
  case Phase::Closed:
    break;
  }
  release(link);
}

// Reads and drops what a lingering connection or a stream's client sends; closed at its end.
void ConnectionServer::Serving::drain(Link &link) {
  std::array<char, 4096> dropped{};
  ssize_t received = 0;
  do {
    received = ::recv(link.sock, dropped.data(), dropped.size(), MSG_DONTWAIT);
  } while (received > 0);
  if (received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
    link.phase = Phase::Closed;
}

void ConnectionServer::Serving::read_and_serve(Link &link) {
  thread_local std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t received = ::recv(link.sock, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      link.phase = Phase::Closed;
      return;
    }
    if (received == 0) {
      // The client has sent all it will: what is complete is still answered.
      link.peer_closed = true;
      break;
    }
    if (received < 0)
      break;
    if (link.in.empty())
      link.request_start = Clock::now();
    link.in.append(buffer.data(), static_cast<std::size_t>(received));
    // The kernel had no more; a full buffer may mean there is.
    if (static_cast<std::size_t>(received) < buffer.size() ||
        link.in.size() > m_limits.head_bytes + m_limits.body_bytes)
      break;
  }
  serve_buffered(link);
  if (link.peer_closed && link.phase == Phase::Reading) {
    link.ending = Ending::Linger;
    if (link.pending() == 0)
      link.phase = Phase::Closed;
  }
}

// Serves every complete request in the connection's buffer, while the answers go out at once.
void ConnectionServer::Serving::serve_buffered(Link &link) {
  while (link.phase == Phase::Reading && link.pending() == 0 && !link.in.empty() && !link.evicted) {
    const Framing framing = frame_request(link.in, m_limits.head_bytes, m_limits.body_bytes, link.scanned);
    if (framing.state == Framing::State::Incomplete && framing.head_length == 0) {
      link.scanned = link.in.size();
      return;
    }
    // The gate judges a head once, as soon as it is whole, before anything else answers it (a
    // 100 Continue included) and before its body is waited for or read. A head too large to
    // frame is judged on as much of it as the limit takes: a key past that is never read.
    if (!link.judged) {
      const std::string_view head(link.in.data(), framing.head_length > 0
                                                      ? framing.head_length
                                                      : std::min(link.in.size(), m_limits.head_bytes));
      std::optional<std::vector<std::pair<std::string, std::string>>> notes = judge(link, head);
      if (!notes)
        return;
      link.notes = std::move(*notes);
      link.judged = true;
    }
    if (framing.state == Framing::State::Incomplete) {
      link.scanned = 0;
      if (framing.expects_continue && !link.continued) {
        // Asked to say when to send the body: the head has passed the framing's judgement.
        link.continued = true;
        link.out = "HTTP/1.1 100 Continue\r\n\r\n";
        flush(link);
      }
      return;
    }
    if (framing.state == Framing::State::Refused && framing.head_length == 0) {
      answer_refusal(link, *framing.refusal);
      return;
    }
    // A refused body is not read: the routes answer its refusal from the head alone, and the
    // connection ends after it.
    const bool refused = framing.state == Framing::State::Refused;
    const std::size_t length = framing.head_length + (refused ? 0 : framing.body_length);
    serve_one(link, std::string_view(link.in.data(), length), framing.head_length, link.notes, refused);
    link.in.erase(0, length);
    link.scanned = 0;
    link.continued = false;
    link.judged = false;
    link.notes.clear();
    link.request_start = Clock::now();
  }
}

// The gate's verdict on a head: the notes for the routes, or nothing when it refused.
std::optional<std::vector<std::pair<std::string, std::string>>>
ConnectionServer::Serving::judge(Link &link, std::string_view head) {
  if (!m_server.m_head_gate)
    return std::vector<std::pair<std::string, std::string>>{};
  GateVerdict verdict = m_server.m_head_gate(parse_head(head), link.address, link.port);
  if (verdict.refusal) {
    answer_refusal(link, *verdict.refusal);
    return std::nullopt;
  }
  link.authenticated = true;
  return std::move(verdict.notes);
}

void ConnectionServer::Serving::serve_one(Link &link, std::string_view request, std::size_t head_length,
                                          const std::vector<std::pair<std::string, std::string>> &notes,
                                          bool refused) {
  keep_one_waiting();
  bool busy = false;
  {
    std::lock_guard lock(m_mutex);
    if (link.admitted)
      m_admission.serving(link.id);
    busy = m_serving_count >= m_limits.max_threads;
    if (!busy)
      ++m_serving_count;
  }
  if (busy) {
    answer_refusal(link, {503,
                          "the daemon is busy with " + std::to_string(m_limits.max_threads) +
                              " requests; try again in a moment",
                          {}});
    return;
  }
  std::shared_ptr<EventStream> followed;
  t_followed = &followed;
  RequestStream stream(link, request);
  bool client_closes = false;
  const bool last = link.served + 1 >= m_limits.keep_alive_requests;
  const bool answered =
      m_server.process_request(stream, last || refused, client_closes, [&](httplib::Request &parsed) {
        prepare(parsed, request.substr(0, head_length), notes);
      });
  t_followed = nullptr;
  ++link.served;
  {
    std::lock_guard lock(m_mutex);
    --m_serving_count;
    if (link.admitted) {
      if (followed) {
        // An event stream has slots of its own, and no longer counts against its address.
        m_admission.close(link.id);
        link.admitted = false;
      } else {
        m_admission.served(link.id);
      }
    }
  }
  link.since = Clock::now();
  if (followed) {
    follow(link, std::move(followed));
    return;
  }
  if (stream.failed()) {
    link.phase = Phase::Closed;
    return;
  }
  if (!answered || client_closes || last || refused)
    link.ending = Ending::Linger;
  flush(link);
}

// With the head read by the library and before routing: the policy's headers as they were
// sent, the daemon's own headers from the gate alone, no byte ranges (no answer of the daemon
// is ranged, and the library would build every range asked for, however many, into one buffer
// of the answer's size times their number), and no body where the head declared none.
void ConnectionServer::Serving::prepare(httplib::Request &request, std::string_view head,
                                        const std::vector<std::pair<std::string, std::string>> &notes) const {
  const PolicyHeaders sent = policy_headers(head);
  for (const char *name : {"Host", "Origin", "Content-Length", "Transfer-Encoding", WINDOW_SECRET_HEADER,
                           ACCESS_KEY_ID_HEADER, "Expect"})
    request.headers.erase(name);
  const auto put = [&request](const char *name, const std::vector<std::string> &values) {
    for (const std::string &value : values)
      request.headers.emplace(name, value);
  };
  put("Host", sent.host);
  put("Origin", sent.origin);
  put("Content-Length", sent.content_length);
  put("Transfer-Encoding", sent.transfer_encoding);
  put(WINDOW_SECRET_HEADER, sent.window_secret);
  if (sent.content_length.empty())
    request.set_header("Content-Length", "0");
  for (const auto &[name, value] : notes)
    request.headers.emplace(name, value);
  request.ranges.clear();
}

// Answers without routing and ends the connection after it.
void ConnectionServer::Serving::answer_refusal(Link &link, const ConnectionRefusal &refusal) {
  link.out = refusal_answer(refusal, {});
  link.in.clear();
  link.ending = Ending::Linger;
  flush(link);
}

void ConnectionServer::Serving::answer_refusal(Link &link, const BodyRefusal &refusal) {
  answer_refusal(link, ConnectionRefusal{refusal.status, refusal.message, {}});
}

// Sends what the socket takes; once an answer is out, the connection waits for its next
// request, lingers or closes as its ending says.
void ConnectionServer::Serving::flush(Link &link) {
  if (link.pending() > 0) {
    const SendResult result = send_pending(link);
    if (result == SendResult::Failed) {
      link.phase = Phase::Closed;
      return;
    }
    if (result == SendResult::Progress)
      link.since = Clock::now();
    if (link.pending() > 0)
      return;
  }
  if (link.ending == Ending::Linger && link.phase != Phase::Lingering) {
    ::shutdown(link.sock, SHUT_WR);
    link.phase = Phase::Lingering;
    link.since = Clock::now();
  }
}

void ConnectionServer::Serving::follow(Link &link, std::shared_ptr<EventStream> stream) {
  link.phase = Phase::Streaming;
  link.in.clear();
  link.stream = std::move(stream);
  std::weak_ptr<Notices> notices = m_notices;
  link.stream->on_ready([notices, id = link.id] {
    if (const auto shared = notices.lock()) {
      std::lock_guard lock(shared->mutex);
      shared->ready.push_back(id);
      shared->wake();
    }
  });
  pump(link);
}

// Sends what the stream holds, once what was sent before has gone out; a client that has
// stopped taking its bytes is found by the write deadline, and the stream's own bound ends it.
void ConnectionServer::Serving::pump(Link &link) {
  flush(link);
  if (link.phase == Phase::Streaming && stopped_reading(link, m_limits.write_time))
    link.phase = Phase::Closed;
  if (link.phase != Phase::Streaming || link.pending() > 0)
    return;
  std::string bytes;
  switch (link.stream->take(bytes, 0ms)) {
  case EventStream::Taken::Bytes:
    link.out = std::move(bytes);
    frame_chunk(link.out);
    link.since = Clock::now();
    flush(link);
    break;
  case EventStream::Taken::Ended:
    link.out = "0\r\n\r\n";
    link.ending = Ending::Linger;
    flush(link);
    break;
  case EventStream::Taken::Quiet:
    break;
  }
}

ConnectionServer::ConnectionServer(const ConnectionLimits &limits)
    : m_limits(limits), m_stopping(::eventfd(0, EFD_CLOEXEC)) {
  if (m_stopping < 0)
    throw std::system_error(errno, std::generic_category(), "eventfd");
  // These only shape the Keep-Alive header of the answers; the serving loop enforces them.
  set_keep_alive_max_count(limits.keep_alive_requests);
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.idle_time).count());
  set_payload_max_length(limits.body_bytes);
}

ConnectionServer::~ConnectionServer() { ::close(m_stopping); }

void ConnectionServer::close_waiting(std::vector<std::pair<std::string, int>> peers) {
  std::lock_guard lock(m_serving_mutex);
  if (m_serving != nullptr)
    m_serving->close_waiting(std::move(peers));
}

bool ConnectionServer::follow(std::shared_ptr<EventStream> stream) {
  if (t_followed == nullptr)
    return false;
  *t_followed = std::move(stream);
  return true;
}

void ConnectionServer::widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }

void ConnectionServer::serve() {
  {
    Serving serving(*this);
    {
      std::lock_guard lock(m_serving_mutex);
      m_serving = &serving;
    }
    serving.run();
    std::lock_guard lock(m_serving_mutex);
    m_serving = nullptr;
  }
  const socket_t listener = svr_sock_.exchange(INVALID_SOCKET);
  if (listener != INVALID_SOCKET)
    ::close(listener);
}

void ConnectionServer::stop_serving() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_stopping, &one, sizeof one);
}

} // namespace isoquad::daemon
