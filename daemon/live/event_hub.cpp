#include "live/event_hub.hpp"

#include "live/live_json.hpp"
#include "store/identity.hpp"

#include <algorithm>
#include <chrono>
#include <pthread.h>

namespace isoquad::daemon {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string sse(std::string_view name, const Json &data) {
  std::string text = "event: ";
  text += name;
  text += "\ndata: ";
  // A compact dump has no line breaks, so the record is one data line.
  text += data.dump();
  text += "\n\n";
  return text;
}

std::string sse(const LiveEvent &event) {
  if (event.name != "status")
    return sse(event.name, event.data);
  Json status = event.data;
  status["updatedAt"] = now_iso8601();
  return sse(event.name, status);
}

} // namespace

EventHub::EventHub(Switcher &switcher, PresetStore &presets, SettingsStore &settings,
                   RecallAnimator &animator, Limits limits)
    : m_switcher(switcher), m_presets(presets), m_settings(settings), m_animator(animator), m_limits(limits) {
  // What a stream opened before the thread's first look is told.
  const LiveSnapshot first = snapshot();
  (void)m_state.update(first, Clock::now(), 1s);
  const auto note = [this] {
    {
      std::lock_guard lock(m_mutex);
      m_changed = true;
    }
    m_wake.notify_one();
  };
  m_switcher.listen(note);
  m_presets.listen(note);
  m_animator.listen([this](const RecallAnimator::Event &event) {
    {
      std::lock_guard lock(m_mutex);
      m_recalls.push_back(event);
    }
    m_wake.notify_one();
  });
  m_thread = std::thread([this] { run(); });
}

EventHub::~EventHub() {
  shutdown();
  m_switcher.listen(nullptr);
  m_presets.listen(nullptr);
  m_animator.listen(nullptr);
  if (m_thread.joinable())
    m_thread.join();
}

void EventHub::shutdown() {
  std::lock_guard lock(m_mutex);
  m_stopping = true;
  for (const Subscriber &subscriber : m_streams)
    subscriber.stream->end();
  m_streams.clear();
  m_wake.notify_one();
}

void EventHub::end_streams(const std::function<bool(const std::string &tag)> &which) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_streams, [&which](const Subscriber &subscriber) {
    if (!which(subscriber.tag))
      return false;
    subscriber.stream->end();
    return true;
  });
}

std::shared_ptr<EventStream> EventHub::subscribe(std::string tag) {
  std::lock_guard lock(m_mutex);
  if (m_stopping)
    return nullptr;
  std::erase_if(m_streams, [](const Subscriber &subscriber) { return subscriber.stream->ended(); });
  std::size_t local = 0;
  std::size_t network = 0;
  std::size_t same_key = 0;
  for (const Subscriber &subscriber : m_streams) {
    ++(subscriber.tag.empty() ? local : network);
    if (!tag.empty() && subscriber.tag == tag)
      ++same_key;
  }
  if (tag.empty() ? local >= m_limits.max_local_streams
                  : network >= m_limits.max_network_streams || same_key >= m_limits.max_streams_per_key)
    return nullptr;
  auto stream = std::make_shared<EventStream>(m_limits.buffer_bytes);
  std::string first;
  for (const LiveEvent &event : m_state.everything())
    first += sse(event);
  const Clock::time_point now = Clock::now();
  for (const RecallAnimator::Event &running : m_animator.running())
    first += sse("recall", recall_event_json(running, now));
  (void)stream->write(first);
  m_streams.push_back({std::move(tag), stream});
  return stream;
}

std::string EventHub::full_reason(const std::string &tag) const {
  if (tag.empty())
    return std::to_string(m_limits.max_local_streams) +
           " event streams are open, the most the daemon serves; close one and try again";
  std::lock_guard lock(m_mutex);
  const auto same_key = std::count_if(m_streams.begin(), m_streams.end(),
                                      [&tag](const Subscriber &subscriber) { return subscriber.tag == tag; });
  if (static_cast<std::size_t>(same_key) >= m_limits.max_streams_per_key)
    return std::to_string(m_limits.max_streams_per_key) +
           " event streams are open with this access key, the most one key may hold; close one and try again";
  return std::to_string(m_limits.max_network_streams) + " event streams are open from the network, the most "
                                                        "the daemon serves there; close one and try again";
}

LiveSnapshot EventHub::snapshot() {
  LiveSnapshot snapshot;
  const SwitcherStatus status = m_switcher.status();
  snapshot.status = status_json(status);
  snapshot.inputs = inputs_json(m_switcher.inputs());
  snapshot.super_sources = m_switcher.super_sources();
  const std::uint64_t revision = m_presets.revision();
  if (!m_library_read || revision != m_presets_read) {
    // all() and revision() are read apart; a change in between is noted again and read next time.
    m_library = m_presets.all();
    m_presets_read = revision;
    m_library_read = true;
  }
  snapshot.presets_revision = m_presets_read;
  snapshot.companion = companion_json(m_library, snapshot.super_sources, status.connection);
  return snapshot;
}

void EventHub::run() {
  (void)pthread_setname_np(pthread_self(), "event-hub");
  std::unique_lock lock(m_mutex);
  while (!m_stopping) {
    const std::optional<Clock::time_point> due = m_state.next_due();
    const auto woken = [this] { return m_changed || m_stopping || !m_recalls.empty(); };
    if (due)
      m_wake.wait_until(lock, *due, woken);
    else
      m_wake.wait(lock, woken);
    if (m_stopping)
      break;
    m_changed = false;
    std::vector<RecallAnimator::Event> recalls;
    recalls.swap(m_recalls);
    lock.unlock();
    const LiveSnapshot current = snapshot();
    const auto frame =
        std::chrono::duration_cast<Clock::duration>(1s) / std::max(1, m_settings.get().frame_rate_hz);
    const Clock::time_point now = Clock::now();
    lock.lock();
    if (m_stopping)
      break;
    // A recall's start comes before its first frame, and its end after its last.
    std::string bytes;
    for (const RecallAnimator::Event &event : recalls) {
      if (event.kind == RecallAnimator::Event::Kind::Started)
        bytes += sse("recall", recall_event_json(event, now));
    }
    for (const LiveEvent &event : m_state.update(current, now, frame))
      bytes += sse(event);
    for (const RecallAnimator::Event &event : recalls) {
      if (event.kind != RecallAnimator::Event::Kind::Started)
        bytes += sse("recall", recall_event_json(event, now));
    }
    if (!bytes.empty())
      broadcast_locked(bytes);
  }
}

void EventHub::broadcast_locked(const std::string &bytes) {
  std::erase_if(m_streams,
                [&bytes](const Subscriber &subscriber) { return !subscriber.stream->write(bytes); });
}

} // namespace isoquad::daemon
