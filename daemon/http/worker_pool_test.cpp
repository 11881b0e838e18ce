#include "http/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace isoquad::daemon {
namespace {

using namespace std::chrono_literals;

// Jobs that hold their thread until released.
class Gate {
public:
  void pass() {
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_open; });
    --m_waiting;
  }
  void open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }
  bool waiting_within(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_waiting == count; });
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_waiting = 0;
  bool m_open = false;
};

TEST(WorkerPool, GrowsToItsLimitQueuesABoundedNumberAndShrinksAfterwards) {
  Gate gate;
  WorkerPool pool({.min_threads = 1, .max_threads = 3, .max_waiting = 2, .linger = 100ms});
  // Opened however the test ends, before the pool waits for its jobs.
  struct Opener {
    Gate &gate;
    ~Opener() { gate.open(); }
  } opener{gate};
  std::atomic<int> done{0};
  const auto job = [&] {
    gate.pass();
    ++done;
  };
  // Three run at once, two wait for a thread, the sixth is turned away at once.
  for (int index = 0; index < 5; ++index)
    ASSERT_TRUE(pool.submit(job)) << "job " << index;
  EXPECT_TRUE(gate.waiting_within(3, 2s));
  EXPECT_EQ(pool.threads(), 3u);
  EXPECT_FALSE(pool.submit(job));

  gate.open();
  for (int attempt = 0; attempt < 200 && done < 5; ++attempt)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(done.load(), 5) << "the queued jobs ran as threads came free";
  // Spare threads end after the linger; the kept one stays.
  for (int attempt = 0; attempt < 200 && pool.threads() > 1; ++attempt)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.threads(), 1u);
  EXPECT_TRUE(pool.submit(job)) << "and it takes work again";
  pool.shutdown();
  EXPECT_EQ(done.load(), 6);
  EXPECT_FALSE(pool.submit(job)) << "nothing after the shutdown";
}

} // namespace
} // namespace isoquad::daemon
