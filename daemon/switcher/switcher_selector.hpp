#pragma once

// The switcher the daemon drives, chosen by each connect from the address it names: "mock" is
// the simulated switcher, for users without hardware; anything else is an ATEM at "host" or
// "host:port" (UDP 9910 unless a port is given). Until the first connect the simulated
// switcher answers, disconnected, so a daemon that was never connected reads like one without
// hardware. Connecting to one backend drops the other's connection.

#include "switcher/atem/atem_switcher.hpp"
#include "switcher/mock_switcher.hpp"

#include <atomic>
#include <mutex>

namespace isoquad::daemon {

class SwitcherSelector final : public Switcher {
public:
  SwitcherSelector() = default;
  SwitcherSelector(const SwitcherSelector &) = delete;
  SwitcherSelector &operator=(const SwitcherSelector &) = delete;

  /// `address` as parse_switcher_address reads it; a malformed one fails here.
  [[nodiscard]] Status connect(const std::string &address) override;
  [[nodiscard]] SwitcherStatus status() const override;
  [[nodiscard]] std::vector<SwitcherInput> inputs() const override;
  [[nodiscard]] std::vector<SuperSourceState> super_sources() const override;
  [[nodiscard]] Status apply_frame(int super_source_id, std::span<const BoxChange> changes) override;

private:
  MockSwitcher m_simulated;
  AtemSwitcher m_atem;
  // Connects run one at a time; the readers and the animator only load m_active.
  std::mutex m_connect_mutex;
  std::atomic<Switcher *> m_active{&m_simulated};
  mutable std::mutex m_address_mutex;
  std::optional<std::string> m_address;
};

} // namespace isoquad::daemon
