#pragma once

// A client of GET /api/v1/events over a raw loopback socket: reads the answer's head, then the
// chunked body, and hands out the events one by one. It can also stop reading altogether, as a
// client that hangs does.

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <optional>
#include <string>

namespace isoquad::daemon::testing {

struct StreamEvent {
  std::string name;
  nlohmann::ordered_json data;
};

class EventClient {
public:
  /// Opens the stream from `from` (a loopback address); with `receive_buffer` the socket's
  /// receive buffer is that small, so that a client that does not read fills up quickly.
  EventClient(int port, const std::string &from = "127.0.0.1", int receive_buffer = 0)
      : EventClient("127.0.0.1", port, from, "", receive_buffer) {}
  /// To `to`:`port`, with `extra_headers` (whole lines, each ending in CRLF) in the request.
  EventClient(const std::string &to, int port, const std::string &from, const std::string &extra_headers,
              int receive_buffer = 0);
  ~EventClient();
  EventClient(const EventClient &) = delete;
  EventClient &operator=(const EventClient &) = delete;

  /// The answer's status, once its head has arrived (0 if it did not within `limit`).
  int status(std::chrono::milliseconds limit = std::chrono::seconds(3));
  /// The answer's body when it was not a stream (a refusal), once all of it has arrived.
  const std::string &refusal(std::chrono::milliseconds limit = std::chrono::seconds(3));
  /// The next event, or none when none came within `limit` or the stream ended.
  std::optional<StreamEvent> next(std::chrono::milliseconds limit);
  /// The next event with this name, skipping others.
  std::optional<StreamEvent> next(const std::string &name, std::chrono::milliseconds limit);
  /// Whether the daemon ended the stream (a last chunk, or the connection closed) within `limit`.
  bool ended_within(std::chrono::milliseconds limit);
  /// Comment lines seen so far (": keep-alive").
  [[nodiscard]] int comments() const { return m_comments; }

private:
  bool receive(std::chrono::steady_clock::time_point deadline);
  void decode();

  int m_fd = -1;
  int m_status = 0;
  std::string m_refusal;
  std::size_t m_refusal_length = 0;
  std::string m_raw;  // bytes received and not yet decoded
  std::string m_body; // the decoded stream, not yet split into events
  bool m_head_read = false;
  bool m_ended = false;
  int m_comments = 0;
  std::deque<StreamEvent> m_events;
};

} // namespace isoquad::daemon::testing
