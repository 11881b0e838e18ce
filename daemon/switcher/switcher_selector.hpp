#pragma once

// The switcher the daemon drives, chosen by each connect from the address it names: "mock" is
// the simulated switcher, for users without hardware; anything else is an ATEM at "host" or
// "host:port" (UDP 9910 unless a port is given). Until the first connect the simulated
// switcher answers, disconnected, so a daemon that was never connected reads like one without
// hardware. Connecting to one backend drops the other's connection.

#include "switcher/atem/atem_switcher.hpp"
#include "switcher/mock_switcher.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace isoquad::daemon {

class SwitcherSelector final : public Switcher {
public:
  /// `mock_borders`: the borders the simulated switcher is made with.
  explicit SwitcherSelector(MockBorders mock_borders = MockBorders::PerSuperSource)
      : m_simulated(std::chrono::milliseconds(300), mock_borders) {}
  ~SwitcherSelector() override;
  SwitcherSelector(const SwitcherSelector &) = delete;
  SwitcherSelector &operator=(const SwitcherSelector &) = delete;

  /// `address` as parse_switcher_address reads it; a malformed one fails here.
  [[nodiscard]] Status connect(const std::string &address) override;
  /// The connect to the switcher remembered from the last run, at start-up. Unlike an operator's
  /// connect, whose failure leaves things as they were, a name that does not resolve yet (the
  /// daemon may start before the network) stays named: the status reads "connecting" with the
  /// failure, and the name is looked up again with the backoff of a lost connection until it
  /// resolves or a connect() names another switcher.
  [[nodiscard]] Status connect_remembered(const std::string &address);
  [[nodiscard]] SwitcherStatus status() const override;
  [[nodiscard]] std::vector<SwitcherInput> inputs() const override;
  [[nodiscard]] std::vector<SuperSourceState> super_sources() const override;
  [[nodiscard]] Status apply_frame(int super_source_id, const SuperSourceFrame &frame) override;
  /// Both backends' notes reach the listener, and a change of the backend in use does too.
  void listen(std::function<void()> listener) override;

private:
  struct Unresolved {
    std::string address;
    std::string error;
  };

  // connect() without taking m_connect_mutex; a success forgets an unresolved name.
  [[nodiscard]] Status connect_locked(const std::string &address);
  void retry_unresolved();
  // One more attempt for the unresolved name; true once nothing is left to try.
  [[nodiscard]] bool retry_unresolved_once();

  MockSwitcher m_simulated;
  AtemSwitcher m_atem;
  // Connects run one at a time; the readers and the animator only load m_active.
  std::mutex m_connect_mutex;
  std::atomic<Switcher *> m_active{&m_simulated};
  mutable std::mutex m_address_mutex;
  std::optional<std::string> m_address;
  std::optional<Unresolved> m_unresolved;
  std::mutex m_retry_mutex;
  std::condition_variable m_retry_wake;
  bool m_stopping = false;
  std::thread m_retry_thread;
  ChangeSignal m_changed;
};

} // namespace isoquad::daemon
