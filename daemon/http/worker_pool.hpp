#pragma once

// The threads that serve requests. A thread is started when a job finds none waiting, up to a
// limit; beyond it a bounded number of jobs wait their turn and the rest are turned away, so a
// burst can neither exhaust the process nor queue work that would be answered only after its
// client gave up. A thread with nothing to do for a while ends, down to a few kept ready: after
// a burst the daemon shrinks back to its quiet size.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace isoquad::daemon {

class WorkerPool {
public:
  struct Limits {
    /// Threads kept however long they wait.
    std::size_t min_threads = 0;
    std::size_t max_threads = 0;
    /// Jobs queued while every thread is busy.
    std::size_t max_waiting = 0;
    /// How long a thread beyond the kept ones waits for work before it ends.
    std::chrono::milliseconds linger{0};
  };

  explicit WorkerPool(Limits limits);
  ~WorkerPool();
  WorkerPool(const WorkerPool &) = delete;
  WorkerPool &operator=(const WorkerPool &) = delete;

  /// Runs `job` on a thread of the pool; false when it was turned away (and will not run).
  [[nodiscard]] bool submit(std::function<void()> job);
  /// Runs what is queued, then ends and joins every thread. Nothing is accepted afterwards.
  void shutdown();
  /// Threads running now, busy or waiting.
  [[nodiscard]] std::size_t threads() const;

private:
  void work(std::list<std::thread>::iterator self);
  void join_finished(std::unique_lock<std::mutex> &lock);

  const Limits m_limits;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_jobs;
  std::list<std::thread> m_threads;
  // Threads that ended on their own, to be joined by the next caller.
  std::list<std::thread> m_finished;
  std::size_t m_idle = 0;
  // Threads started that have not yet come to wait for a job.
  std::size_t m_starting = 0;
  bool m_stopping = false;
};

} // namespace isoquad::daemon
