#pragma once

// The event stream's hub. The switcher, the preset store and the recall animator note their
// changes here (cheaply, on their own threads); a thread of the hub's own then reads the current
// state, works out what changed (LiveState) and writes each event once into every open stream.
// Nothing here waits for a client: a stream whose client stops reading is ended (EventStream),
// so a stalled client can delay neither a recall's frames nor anyone else's events. The hub's
// thread sleeps until a note comes or a change it held back within a frame is due: with nothing
// happening it never wakes.

#include "live/event_stream.hpp"
#include "live/live_state.hpp"
#include "recall/animator.hpp"
#include "store/preset_store.hpp"
#include "store/settings_store.hpp"
#include "switcher/switcher.hpp"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace isoquad::daemon {

class EventHub {
public:
  /// Streams open at once, by who holds them: the loopback's (the window, local tools) have
  /// slots of their own that the network's cannot take, and one access key holds few.
  struct Limits {
    std::size_t max_local_streams = 64;
    std::size_t max_network_streams = 64;
    std::size_t max_streams_per_key = 8;
    /// Bytes a client may leave untaken before it is dropped.
    std::size_t buffer_bytes = 256 * 1024;
  };

  EventHub(Switcher &switcher, PresetStore &presets, SettingsStore &settings, RecallAnimator &animator,
           Limits limits);
  ~EventHub();
  EventHub(const EventHub &) = delete;
  EventHub &operator=(const EventHub &) = delete;

  /// A new stream, already holding the whole current state (and the recalls running now); none
  /// when the slots of its holder are all taken. `tag` says whose it is (the access key of a
  /// control surface on the network; empty on the loopback), for its slots and end_streams().
  [[nodiscard]] std::shared_ptr<EventStream> subscribe(std::string tag = {});
  /// Why a stream for `tag` was refused, for the refusal's text.
  [[nodiscard]] std::string full_reason(const std::string &tag) const;
  /// Ends, at once, the streams whose tag `which` picks.
  void end_streams(const std::function<bool(const std::string &tag)> &which);
  /// Ends every stream and tells nothing more; for the daemon's stop.
  void shutdown();

private:
  void run();
  [[nodiscard]] LiveSnapshot snapshot();
  // Writes the events into every stream and forgets the ended ones; the caller holds m_mutex.
  void broadcast_locked(const std::string &bytes);

  Switcher &m_switcher;
  PresetStore &m_presets;
  SettingsStore &m_settings;
  RecallAnimator &m_animator;
  const Limits m_limits;

  // The library as last read, for the Companion status; read again when its revision moves.
  std::uint64_t m_presets_read = 0;
  std::vector<PresetRecord> m_library;
  bool m_library_read = false;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_changed = true;
  bool m_stopping = false;
  std::vector<RecallAnimator::Event> m_recalls;
  LiveState m_state;
  struct Subscriber {
    std::string tag;
    std::shared_ptr<EventStream> stream;
  };
  std::vector<Subscriber> m_streams;
  std::thread m_thread;
};

} // namespace isoquad::daemon
