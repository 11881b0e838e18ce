#include "http/admission.hpp"

namespace isoquad::daemon {

Admission::Verdict Admission::admit(Id id, const std::string &address) {
  Verdict verdict;
  // Room is made from the same address first: a client that opens a connection per button press
  // and leaves the last one open replaces its own, before it pushes anyone else out.
  if (open_from(address) >= m_limits.max_per_address) {
    const auto found = m_waiting_per_address.find(address);
    const std::optional<Id> oldest =
        found == m_waiting_per_address.end() ? std::nullopt : longest_waiting(found->second);
    if (!oldest) {
      verdict.refusal = "too many connections from " + address + " (" +
                        std::to_string(m_limits.max_per_address) + " open and busy); close one and try again";
      return verdict;
    }
    verdict.evict.push_back(*oldest);
  }
  // Making room from the same address also made room overall.
  if (verdict.evict.empty() && m_connections.size() >= m_limits.max_open) {
    const std::optional<Id> oldest = longest_waiting(m_waiting);
    if (!oldest) {
      verdict.refusal = "too many connections (" + std::to_string(m_limits.max_open) +
                        " open and busy); try again in a moment";
      return verdict;
    }
    verdict.evict.push_back(*oldest);
  }
  for (const Id evicted : verdict.evict)
    close(evicted);
  m_connections.emplace(id, Entry{address, std::nullopt});
  ++m_per_address[address];
  verdict.admitted = true;
  return verdict;
}

void Admission::wait(Id id) {
  const auto found = m_connections.find(id);
  if (found == m_connections.end() || found->second.waiting_since)
    return;
  const std::uint64_t since = m_sequence++;
  found->second.waiting_since = since;
  m_waiting.emplace(since, id);
  m_waiting_per_address[found->second.address].emplace(since, id);
}

void Admission::resume(Id id) {
  const auto found = m_connections.find(id);
  if (found == m_connections.end() || !found->second.waiting_since)
    return;
  const std::pair<std::uint64_t, Id> key{*found->second.waiting_since, id};
  m_waiting.erase(key);
  const auto queue = m_waiting_per_address.find(found->second.address);
  queue->second.erase(key);
  if (queue->second.empty())
    m_waiting_per_address.erase(queue);
  found->second.waiting_since.reset();
}

void Admission::close(Id id) {
  resume(id);
  const auto found = m_connections.find(id);
  if (found == m_connections.end())
    return;
  const auto count = m_per_address.find(found->second.address);
  if (--count->second == 0)
    m_per_address.erase(count);
  m_connections.erase(found);
}

std::size_t Admission::open_from(const std::string &address) const {
  const auto found = m_per_address.find(address);
  return found == m_per_address.end() ? 0 : found->second;
}

std::optional<Admission::Id> Admission::longest_waiting(const Queue &queue) const {
  if (queue.empty())
    return std::nullopt;
  return queue.begin()->second;
}

} // namespace isoquad::daemon
