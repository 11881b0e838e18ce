/*
 * Sends one GET request and decodes the answer step by step as bytes arrive. The waiting methods
 * call receive until what they need is there or their deadline passes; receive adds bytes to m_raw
 * and decode moves them on, through m_body, into the queue m_events. Nothing is read between
 * calls, so a test that stops calling leaves the data in the socket. There is no locking: one
 * thread at a time may use a client.
 */
#include "event_client.hpp"

#include "raw_connection.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace isoquad::daemon::testing {

using Clock = std::chrono::steady_clock;

EventClient::EventClient(const std::string &to, int port, const std::string &from,
                         const std::string &extra_headers, int receive_buffer)
    : m_fd(connect_tcp(to, port, from, receive_buffer)) {
  const std::string request = "GET /api/v1/events HTTP/1.1\r\nHost: " + to + ":" + std::to_string(port) +
                              "\r\nAccept: text/event-stream\r\n" + extra_headers + "\r\n";
  // MSG_NOSIGNAL turns a connection the daemon has closed into an error here; otherwise SIGPIPE
  // could end the whole test program.
  if (::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    throw std::runtime_error("cannot send the request");
}

EventClient::~EventClient() { ::close(m_fd); }

bool EventClient::receive(Clock::time_point deadline) {
  if (m_ended)
    return false;
  const ssize_t count = receive_once(m_fd, deadline, m_raw);
  // A negative count ends the stream for good, while 0 just means this call brought nothing and a
  // later one may.
  if (count < 0)
    m_ended = true;
  if (count <= 0)
    return false;
  decode();
  return true;
}

// Runs after each successful receive and may stop at any point: an incomplete head, chunk or event
// stays in its buffer until more bytes come.
void EventClient::decode() {
  if (!m_head_read) {
    const auto head_end = m_raw.find("\r\n\r\n");
    if (head_end == std::string::npos)
      return;
    // In "HTTP/1.1 503 ..." the three characters after the first space give 503.
    m_status = std::stoi(m_raw.substr(m_raw.find(' ') + 1, 3));
    const std::string head = m_raw.substr(0, head_end);
    m_raw.erase(0, head_end + 4);
    m_head_read = true;
    if (const auto length = head.find("Content-Length: "); length != std::string::npos)
      m_refusal_length = std::stoul(head.substr(length + 16));
    if (m_status != 200) {
      m_refusal = m_raw;
      m_raw.clear();
      return;
    }
  }
  if (m_status != 200) {
    m_refusal += m_raw;
    m_raw.clear();
    return;
  }
  // Chunks: a hexadecimal size line, that many bytes, a line end; size 0 ends the body.
  for (;;) {
    const auto line_end = m_raw.find("\r\n");
    if (line_end == std::string::npos)
      break;
    const std::size_t size = std::stoul(m_raw.substr(0, line_end), nullptr, 16);
    if (size == 0) {
      m_ended = true;
      m_raw.clear();
      break;
    }
    // The chunk must be complete with its line end. For size 5 written as "5" that is 1 + 2 + 5 +
    // 2 = 10 bytes; with fewer, the size line stays and is parsed again next time.
    if (m_raw.size() < line_end + 2 + size + 2)
      break;
    m_body += m_raw.substr(line_end + 2, size);
    m_raw.erase(0, line_end + 2 + size + 2);
  }
  // Events are split from the joined body because chunk borders need not match theirs: one event
  // may span chunks, or one chunk hold several.
  for (;;) {
    const auto event_end = m_body.find("\n\n");
    if (event_end == std::string::npos)
      break;
    // Keeps one of the two newlines, so the last line ends in one as well and the search below
    // finds an end for each line.
    const std::string block = m_body.substr(0, event_end + 1);
    m_body.erase(0, event_end + 2);
    StreamEvent event;
    std::size_t start = 0;
    while (start < block.size()) {
      const std::size_t end = block.find('\n', start);
      const std::string line = block.substr(start, end - start);
      start = end + 1;
      if (line.starts_with(":"))
        ++m_comments;
      else if (line.starts_with("event: "))
        event.name = line.substr(7);
      else if (line.starts_with("data: "))
        event.data = nlohmann::ordered_json::parse(line.substr(6));
    }
    // A block of comments has no name: it is counted above but not queued.
    if (!event.name.empty())
      m_events.push_back(std::move(event));
  }
}

const std::string &EventClient::refusal(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while ((!m_head_read || m_refusal.size() < m_refusal_length) && receive(deadline)) {
  }
  return m_refusal;
}

int EventClient::status(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!m_head_read && receive(deadline)) {
  }
  return m_status;
}

// Queued events are handed out first, even after the stream has ended.
std::optional<StreamEvent> EventClient::next(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (m_events.empty() && receive(deadline)) {
  }
  if (m_events.empty())
    return std::nullopt;
  StreamEvent event = std::move(m_events.front());
  m_events.pop_front();
  return event;
}

std::optional<StreamEvent> EventClient::next(const std::string &name, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // One deadline covers the whole search, however many events are skipped; the skipped ones are
    // gone from the queue.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto event = next(std::max(left, std::chrono::milliseconds(0)));
    if (!event || event->name == name)
      return event;
  }
}

// Events that arrive during this wait are still decoded and queued, so next can return them
// afterwards.
bool EventClient::ended_within(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!m_ended && Clock::now() < deadline)
    receive(deadline);
  return m_ended;
}

} // namespace isoquad::daemon::testing
