/*
 * Decides who stays connected by ranking the connections that are not being served in two ordered
 * sets, one overall and one per address, whose first element is the next to go. admit() takes
 * evicted connections off the books itself and returns their ids for the caller to close.
 * serving() takes a connection out of the sets and served() puts it back with a new rank. Ranks
 * are computed from the entry's fields, so an entry must be unqueued before these change and
 * queued again afterwards.
 */
#include "http/admission.hpp"

namespace isoquad::daemon {

Admission::Verdict Admission::admit(Id id, const std::string &address) {
  Verdict verdict;
  // Room is made from the same address first: a client that opens a connection per button press
  // and leaves the last one open replaces its own, before it pushes anyone else out.
  if (open_from(address) >= m_limits.max_per_address) {
    const auto found = m_evictable_per_address.find(address);
    if (found == m_evictable_per_address.end() || found->second.empty()) {
      verdict.refusal = "too many connections from " + address + " (" +
                        std::to_string(m_limits.max_per_address) + " open and busy); close one and try again";
      return verdict;
    }
    verdict.evict.push_back(std::get<2>(*found->second.begin()));
  }
  // Making room from the same address also made room overall.
  if (verdict.evict.empty() && m_connections.size() >= m_limits.max_open) {
    if (m_evictable.empty()) {
      verdict.refusal = "too many connections (" + std::to_string(m_limits.max_open) +
                        " open and busy); try again in a moment";
      return verdict;
    }
    verdict.evict.push_back(std::get<2>(*m_evictable.begin()));
  }
  // A later close() for an evicted id finds no entry and does nothing, so its room is not freed
  // twice.
  for (const Id evicted : verdict.evict)
    close(evicted);
  const auto [entry, added] = m_connections.emplace(id, Entry{address, false, m_sequence++, false});
  if (added) {
    ++m_per_address[address];
    queue(id, entry->second);
  }
  verdict.admitted = true;
  return verdict;
}

void Admission::serving(Id id) {
  const auto found = m_connections.find(id);
  if (found == m_connections.end() || found->second.serving)
    return;
  // Must come before the flag is set: unqueue() skips an entry marked as serving, which would
  // leave its rank open to eviction.
  unqueue(id, found->second);
  found->second.serving = true;
}

void Admission::served(Id id) {
  const auto found = m_connections.find(id);
  if (found == m_connections.end())
    return;
  unqueue(id, found->second);
  Entry &entry = found->second;
  entry.serving = false;
  entry.completed = true;
  entry.since = m_sequence++;
  queue(id, entry);
}

void Admission::close(Id id) {
  const auto found = m_connections.find(id);
  if (found == m_connections.end())
    return;
  unqueue(id, found->second);
  const auto count = m_per_address.find(found->second.address);
  // Addresses without connections are dropped, so the map does not grow with every address ever
  // seen.
  if (--count->second == 0)
    m_per_address.erase(count);
  m_connections.erase(found);
}

std::size_t Admission::open_from(const std::string &address) const {
  const auto found = m_per_address.find(address);
  return found == m_per_address.end() ? 0 : found->second;
}

void Admission::unqueue(Id id, const Entry &entry) {
  if (entry.serving)
    return;
  const Rank rank = entry.rank(id);
  m_evictable.erase(rank);
  const auto queue = m_evictable_per_address.find(entry.address);
  if (queue == m_evictable_per_address.end())
    return;
  queue->second.erase(rank);
  if (queue->second.empty())
    m_evictable_per_address.erase(queue);
}

void Admission::queue(Id id, const Entry &entry) {
  if (entry.serving)
    return;
  m_evictable.insert(entry.rank(id));
  m_evictable_per_address[entry.address].insert(entry.rank(id));
}

} // namespace isoquad::daemon
