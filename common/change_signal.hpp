#pragma once

// A note from an object that something its readers see may have changed, to whoever watches it.
// The watcher is told only that it should look again, never what changed: a burst of changes
// may reach it as one note, and it reads the object's current state itself.

#include <functional>
#include <mutex>
#include <utility>

namespace isoquad {

class ChangeSignal {
public:
  /// The one listener, replacing any earlier one; an empty function stops the notes. A listener
  /// may be called on any thread, with the sender's own locks held: it must only take note and
  /// return, and never call back into the sender.
  void listen(std::function<void()> listener) {
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
  }

  void operator()() const {
    std::lock_guard lock(m_mutex);
    if (m_listener)
      m_listener();
  }

private:
  mutable std::mutex m_mutex;
  std::function<void()> m_listener;
};

} // namespace isoquad
