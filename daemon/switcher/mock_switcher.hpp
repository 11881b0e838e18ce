#pragma once

// A simulated switcher: a fixed input list like a production switcher's and two SuperSources,
// as the larger models have, whose boxes and look change only through apply_frame. Each SuperSource
// has its art and, as its borders, what it is made with: one border per SuperSource (as the switchers
// from protocol 2.28 on, the default), one per box (from protocol 2.32) or none. Its inputs and
// layout can be read in every connection state (it has nothing to wait for), but like a real switcher
// it accepts frames only while connected. connect() accepts any host and reports "connecting" for a
// short while before "connected"; a thread of its own tells the listener when that while is over, and
// sleeps otherwise.

#include "switcher/switcher.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace isoquad::daemon {

/// The borders a simulated SuperSource has.
enum class MockBorders {
  PerSuperSource, // "super-source"
  PerBox,         // "box"
  None,           // "none"
};

/// "super-source", "box" or "none"; nothing for another text.
[[nodiscard]] std::optional<MockBorders> parse_mock_borders(std::string_view text);

class MockSwitcher final : public Switcher {
public:
  using Clock = std::chrono::steady_clock;

  explicit MockSwitcher(std::chrono::milliseconds connect_delay = std::chrono::milliseconds(300),
                        MockBorders borders = MockBorders::PerSuperSource);
  ~MockSwitcher() override;
  MockSwitcher(const MockSwitcher &) = delete;
  MockSwitcher &operator=(const MockSwitcher &) = delete;

  [[nodiscard]] Status connect(const std::string &host) override;
  [[nodiscard]] SwitcherStatus status() const override;
  [[nodiscard]] std::vector<SwitcherInput> inputs() const override;
  [[nodiscard]] std::vector<SuperSourceState> super_sources() const override;
  [[nodiscard]] Status apply_frame(int super_source_id, const SuperSourceFrame &frame) override;
  void listen(std::function<void()> listener) override { m_changed.listen(std::move(listener)); }

  static constexpr std::string_view PRODUCT_IDENTIFIER = "Isoquad Simulated Switcher";

private:
  [[nodiscard]] ConnectionState connection_locked() const;
  // Notes the end of each connection's delay, which nothing else would: it ends by the clock.
  void tell_when_connected();

  const std::chrono::milliseconds m_connect_delay;
  mutable std::mutex m_mutex;
  std::optional<std::string> m_host;
  std::optional<Clock::time_point> m_connect_started;
  std::array<SuperSourceState, 2> m_super_sources;
  ChangeSignal m_changed;
  // Whether the connection now under way has been told as made.
  bool m_told_connected = true;
  bool m_stopping = false;
  std::condition_variable m_wake;
  std::thread m_teller;
};

} // namespace isoquad::daemon
