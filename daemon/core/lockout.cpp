#include "core/lockout.hpp"

namespace isoquad::core {

std::optional<Lockout::Clock::time_point> Lockout::locked_until(const std::string &address,
                                                                Clock::time_point now) {
  const auto found = m_records.find(address);
  if (found == m_records.end() || !found->second.locked_until)
    return std::nullopt;
  if (*found->second.locked_until <= now) {
    m_records.erase(found);
    return std::nullopt;
  }
  return found->second.locked_until;
}

void Lockout::failed(const std::string &address, Clock::time_point now) {
  if (!m_records.contains(address) && m_records.size() >= m_limits.addresses)
    forget_oldest(now);
  Record &record = m_records[address];
  record.last_seen = now;
  while (!record.failures.empty() && now - record.failures.front() >= m_limits.window)
    record.failures.pop_front();
  record.failures.push_back(now);
  if (record.failures.size() >= m_limits.failures) {
    record.locked_until = now + m_limits.lock;
    record.failures.clear();
  }
}

void Lockout::forget_oldest(Clock::time_point now) {
  // Locks that are over go first; then the address heard from longest ago.
  std::erase_if(m_records, [now](const auto &entry) {
    return entry.second.locked_until ? *entry.second.locked_until <= now : entry.second.failures.empty();
  });
  if (m_records.size() < m_limits.addresses)
    return;
  // An address that is locked out is the last to be forgotten: it would be free at once.
  auto oldest = m_records.begin();
  for (auto entry = m_records.begin(); entry != m_records.end(); ++entry) {
    const bool locked = entry->second.locked_until.has_value();
    const bool oldest_locked = oldest->second.locked_until.has_value();
    if ((oldest_locked && !locked) ||
        (locked == oldest_locked && entry->second.last_seen < oldest->second.last_seen))
      oldest = entry;
  }
  m_records.erase(oldest);
}

} // namespace isoquad::core
