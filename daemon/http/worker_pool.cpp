#include "http/worker_pool.hpp"

#include <system_error>
#include <utility>

namespace isoquad::daemon {

WorkerPool::WorkerPool(Limits limits) : m_limits(limits) {}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::submit(std::function<void()> job) {
  std::unique_lock lock(m_mutex);
  join_finished(lock);
  if (m_stopping)
    return false;
  // Each free thread (waiting, or started and not yet waiting) takes one job; a job beyond them
  // needs a thread of its own or a place in the queue.
  const std::size_t unserved = m_jobs.size() + 1;
  const std::size_t free = m_idle + m_starting;
  if (unserved > free) {
    bool started = false;
    if (m_threads.size() < m_limits.max_threads) {
      try {
        m_threads.emplace_back();
        const auto self = std::prev(m_threads.end());
        *self = std::thread([this, self] { work(self); });
        ++m_starting;
        started = true;
      } catch (const std::system_error &) {
        m_threads.pop_back();
      }
    }
    if (!started && unserved - free > m_limits.max_waiting)
      return false;
  }
  m_jobs.push_back(std::move(job));
  m_wake.notify_one();
  return true;
}

void WorkerPool::shutdown() {
  std::unique_lock lock(m_mutex);
  m_stopping = true;
  m_wake.notify_all();
  std::list<std::thread> threads;
  threads.swap(m_threads);
  lock.unlock();
  for (std::thread &thread : threads) {
    if (thread.joinable())
      thread.join();
  }
  lock.lock();
  join_finished(lock);
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(m_mutex);
  return m_threads.size();
}

void WorkerPool::work(std::list<std::thread>::iterator self) {
  std::unique_lock lock(m_mutex);
  --m_starting;
  for (;;) {
    ++m_idle;
    const bool woken =
        m_wake.wait_for(lock, m_limits.linger, [this] { return !m_jobs.empty() || m_stopping; });
    --m_idle;
    if (!woken && m_threads.size() > m_limits.min_threads) {
      // Nothing came for a while and more threads run than are kept: this one ends. Its thread
      // object moves to the finished list for someone else to join, since no thread can join
      // itself. After shutdown() took the list, the shutting-down caller joins it instead.
      if (!m_stopping)
        m_finished.splice(m_finished.end(), m_threads, self);
      return;
    }
    // Jobs queued before the shutdown still run; each ends at once on a stopping server.
    if (m_jobs.empty()) {
      if (m_stopping)
        return;
      continue;
    }
    std::function<void()> job = std::move(m_jobs.front());
    m_jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

void WorkerPool::join_finished(std::unique_lock<std::mutex> &lock) {
  if (m_finished.empty())
    return;
  std::list<std::thread> finished;
  finished.swap(m_finished);
  lock.unlock();
  for (std::thread &thread : finished)
    thread.join();
  lock.lock();
}

} // namespace isoquad::daemon
