#pragma once

// One client's event stream: the bytes the hub has written for it and the client has not taken
// yet. The hub never waits for a client: when what waits for one would pass the buffer's bound,
// the stream ends and the client is dropped (it reconnects and is told everything afresh).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace isoquad::daemon {

class EventStream {
public:
  explicit EventStream(std::size_t buffer_bytes) : m_buffer_bytes(buffer_bytes) {}
  EventStream(const EventStream &) = delete;
  EventStream &operator=(const EventStream &) = delete;

  /// For the hub: adds bytes for the client. False when the stream has ended, or ends now because
  /// the client has left too much untaken.
  bool write(std::string_view bytes);
  /// Ends the stream: the client takes what is left, then learns it has ended.
  void end();

  enum class Taken {
    /// Bytes were taken.
    Bytes,
    /// Nothing came within the quiet time: a keep-alive is due.
    Quiet,
    /// The stream has ended and nothing is left.
    Ended,
  };
  /// For the client's connection: waits up to `quiet` for bytes and takes all there are into `into`.
  [[nodiscard]] Taken take(std::string &into, std::chrono::milliseconds quiet);
  /// The client is gone; the hub forgets the stream.
  void close() { end(); }
  [[nodiscard]] bool ended() const;
  /// Called whenever bytes were added or the stream ended, outside the stream's lock and on the
  /// writer's thread: the connection that sends the stream is told there is something to take.
  void on_ready(std::function<void()> ready);

private:
  const std::size_t m_buffer_bytes;
  mutable std::mutex m_mutex;
  std::condition_variable m_ready;
  std::string m_pending;
  bool m_ended = false;
  std::function<void()> m_on_ready;
};

} // namespace isoquad::daemon
