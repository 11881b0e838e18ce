#pragma once

// Who is refused for guessing keys: an address that fails `failures` times within `window` is
// refused for `lock` after that, whatever it sends. Pure: addresses and times in, verdicts out.
// The addresses remembered are bounded, so that a flood from many addresses cannot grow it.

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace isoquad::core {

class Lockout {
public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::size_t failures = 10;
    Clock::duration window = std::chrono::minutes(1);
    Clock::duration lock = std::chrono::minutes(1);
    std::size_t addresses = 4096;
  };

  explicit Lockout(Limits limits) : m_limits(limits) {}

  /// Until when `address` is refused, if it is at `now`.
  [[nodiscard]] std::optional<Clock::time_point> locked_until(const std::string &address,
                                                              Clock::time_point now);
  /// A failed attempt from `address` at `now`.
  void failed(const std::string &address, Clock::time_point now);

private:
  struct Record {
    std::deque<Clock::time_point> failures;
    std::optional<Clock::time_point> locked_until;
    Clock::time_point last_seen;
  };
  void forget_oldest(Clock::time_point now);

  Limits m_limits;
  std::map<std::string, Record> m_records;
};

} // namespace isoquad::core
