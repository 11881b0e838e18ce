#pragma once

// Which client connections the daemon keeps open. Each open connection holds a socket, so the
// count is bounded in all and per client address; a connection past either bound makes room by
// closing the connection of that kind that has made the least progress, and a newcomer is
// refused only when every other connection is being served. The least progress is that of a
// connection that has never completed a request (a control surface's kept-alive connection
// outranks any number of heads being dribbled), and among those, of the one that has gone
// longest without completing one: a head dribbled for seconds goes before a newcomer whose
// request is on its way. A connection whose request is being served is never closed to make
// room. Pure: ids and addresses in, decisions out; the server owns the sockets.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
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
    /// Connections to close first, to make room for the new one.
    std::vector<Id> evict;
    /// Why the new connection is refused, when it is.
    std::string refusal;
  };

  explicit Admission(Limits limits) : m_limits(limits) {}

  /// A new connection from `address`; an admitted one counts until close().
  [[nodiscard]] Verdict admit(Id id, const std::string &address);
  /// Its request is complete and being served: it may not be closed to make room.
  void serving(Id id);
  /// Served; it now waits for its next request, having completed one.
  void served(Id id);
  /// The connection is closed (an evicted one included), or no longer counted (it became an
  /// event stream, which has slots of its own); its room is free.
  void close(Id id);

  [[nodiscard]] std::size_t open() const { return m_connections.size(); }
  [[nodiscard]] std::size_t open_from(const std::string &address) const;

private:
  // Least progress first: never completed before completed, then the longest since admitted or
  // last served.
  using Rank = std::tuple<bool, std::uint64_t, Id>;
  struct Entry {
    std::string address;
    bool completed = false;
    std::uint64_t since = 0;
    bool serving = false;
    [[nodiscard]] Rank rank(Id id) const { return {completed, since, id}; }
  };
  using Queue = std::set<Rank>;

  void unqueue(Id id, const Entry &entry);
  void queue(Id id, const Entry &entry);

  Limits m_limits;
  std::map<Id, Entry> m_connections;
  std::map<std::string, std::size_t> m_per_address;
  // Connections that may be closed to make room, in all and per address.
  Queue m_evictable;
  std::map<std::string, Queue> m_evictable_per_address;
  std::uint64_t m_sequence = 0;
};

} // namespace isoquad::daemon
