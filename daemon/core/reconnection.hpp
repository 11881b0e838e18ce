#pragma once

// When to try a named switcher again after an attempt failed or a connection was lost: a
// capped backoff, so a switcher that is switched off for a while is not flooded with hellos and
// one that comes back is found within a few seconds. Time goes in, decisions come out; the
// switcher backend owns the clock and the socket.

#include <chrono>
#include <cstddef>
#include <optional>

namespace isoquad::core {

using Millis = std::chrono::milliseconds;

struct BackoffTiming {
  Millis first_delay{1000};
  Millis longest_delay{5000};
};

/// The wait before the next attempt after `failures` failures in a row (1 or more): the first
/// delay, doubled for each further failure, never more than the longest delay.
[[nodiscard]] Millis retry_delay(std::size_t failures, const BackoffTiming &timing = {});

class Reconnection {
public:
  explicit Reconnection(BackoffTiming timing = {}) : m_timing(timing) {}

  /// A connect named a switcher and its first attempt starts now; earlier failures no longer count.
  void named();
  /// No switcher is named any more (another backend took over): nothing is retried.
  void forgotten();
  /// The attempt succeeded; a later loss starts again from the first delay.
  void connected();
  /// The attempt failed, or the connection was lost, at `now`. Ignored when nothing is named.
  void failed(Millis now);
  /// Whether the next attempt is due at `now`. Answering true counts as starting it, so the
  /// caller connects once per true.
  [[nodiscard]] bool take_due(Millis now);

  /// When the next attempt is due; absent while an attempt runs, while connected and when
  /// nothing is named.
  [[nodiscard]] std::optional<Millis> next_attempt() const { return m_next_attempt; }
  [[nodiscard]] bool is_named() const { return m_named; }
  /// Failed attempts since the last success or the last connect.
  [[nodiscard]] std::size_t failures() const { return m_failures; }

private:
  BackoffTiming m_timing;
  bool m_named = false;
  std::size_t m_failures = 0;
  std::optional<Millis> m_next_attempt;
};

} // namespace isoquad::core
