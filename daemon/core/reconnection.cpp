/*
 * Works out retry times from the named flag, the failure count and the next attempt: failed() sets
 * that time and take_due() uses it up.
 */
#include "core/reconnection.hpp"

#include <algorithm>

namespace isoquad::core {

Millis retry_delay(std::size_t failures, const BackoffTiming &timing) {
  Millis delay = timing.first_delay;
  // Stopping at the longest delay keeps the doubling from overflowing. By default four failures
  // give 1000, 2000, 4000, 8000, cut to 5000 below.
  for (std::size_t failure = 1; failure < failures && delay < timing.longest_delay; ++failure)
    delay *= 2;
  return std::min(delay, timing.longest_delay);
}

void Reconnection::named() {
  m_named = true;
  m_failures = 0;
  m_next_attempt.reset();
}

void Reconnection::forgotten() {
  m_named = false;
  m_failures = 0;
  m_next_attempt.reset();
}

void Reconnection::connected() {
  m_failures = 0;
  m_next_attempt.reset();
}

void Reconnection::failed(Millis now) {
  if (!m_named)
    return;
  ++m_failures;
  m_next_attempt = now + retry_delay(m_failures, m_timing);
}

bool Reconnection::take_due(Millis now) {
  if (!m_next_attempt || now < *m_next_attempt)
    return false;
  m_next_attempt.reset();
  return true;
}

} // namespace isoquad::core
