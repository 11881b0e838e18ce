#include "live/event_stream.hpp"

namespace isoquad::daemon {

bool EventStream::write(std::string_view bytes) {
  bool open = false;
  std::function<void()> ready;
  {
    std::lock_guard lock(m_mutex);
    if (m_ended)
      return false;
    if (m_pending.size() + bytes.size() > m_buffer_bytes) {
      // The client has stopped reading: what it left is dropped with it, so the memory it held
      // is freed at once and it never sees a stream with a gap.
      m_pending.clear();
      m_pending.shrink_to_fit();
      m_ended = true;
    } else {
      m_pending.append(bytes);
    }
    open = !m_ended;
    ready = m_on_ready;
  }
  m_ready.notify_one();
  if (ready)
    ready();
  return open;
}

void EventStream::end() {
  std::function<void()> ready;
  {
    std::lock_guard lock(m_mutex);
    if (m_ended)
      return;
    m_ended = true;
    ready = m_on_ready;
  }
  m_ready.notify_one();
  if (ready)
    ready();
}

void EventStream::on_ready(std::function<void()> ready) {
  std::lock_guard lock(m_mutex);
  m_on_ready = std::move(ready);
}

EventStream::Taken EventStream::take(std::string &into, std::chrono::milliseconds quiet) {
  std::unique_lock lock(m_mutex);
  m_ready.wait_for(lock, quiet, [this] { return !m_pending.empty() || m_ended; });
  if (!m_pending.empty()) {
    into.swap(m_pending);
    m_pending.clear();
    return Taken::Bytes;
  }
  return m_ended ? Taken::Ended : Taken::Quiet;
}

bool EventStream::ended() const {
  std::lock_guard lock(m_mutex);
  return m_ended;
}

} // namespace isoquad::daemon
