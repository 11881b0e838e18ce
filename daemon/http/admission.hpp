#pragma once

// Which client connections the daemon keeps open. Each open connection holds a socket, and every
// connection that waits for its next request could be the one a control surface needs in a
// moment; so the count is bounded in all and per client address, and a connection past either
// bound makes room by closing the connection of that kind that has waited longest for its next
// request. Only when no such connection waits is the new one refused. Pure: ids and addresses
// in, decisions out; the server owns the sockets.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace isoquad::daemon {

class Admission {
public:
  using Id = std::uint64_t;

  struct Limits {
    std::size_t max_open = 0;
    std::size_t max_per_address = 0;
  };

  struct Verdict {
    bool admitted = false;
    /// Waiting connections to close first, to make room for the new one.
    std::vector<Id> evict;
    /// Why the new connection is refused, when it is.
    std::string refusal;
  };

  explicit Admission(Limits limits) : m_limits(limits) {}

  /// A new connection from `address`. An admitted one counts as open and busy until close().
  [[nodiscard]] Verdict admit(Id id, const std::string &address);
  /// The connection waits for its next request: it may be closed to make room.
  void wait(Id id);
  /// A request arrived on a waiting connection: it is busy again.
  void resume(Id id);
  /// The connection is closed (an evicted one included); its room is free.
  void close(Id id);

  [[nodiscard]] std::size_t open() const { return m_connections.size(); }
  [[nodiscard]] std::size_t open_from(const std::string &address) const;

private:
  struct Entry {
    std::string address;
    // When it began to wait, in the order of wait() calls; none while busy.
    std::optional<std::uint64_t> waiting_since;
  };
  using Queue = std::set<std::pair<std::uint64_t, Id>>;

  [[nodiscard]] std::optional<Id> longest_waiting(const Queue &queue) const;

  Limits m_limits;
  std::map<Id, Entry> m_connections;
  std::map<std::string, std::size_t> m_per_address;
  Queue m_waiting;
  std::map<std::string, Queue> m_waiting_per_address;
  std::uint64_t m_sequence = 0;
};

} // namespace isoquad::daemon
