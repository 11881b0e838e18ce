#pragma once

// The connection server's serving threads and the bookkeeping of its connections, shared by
// connection_threads.cpp (threads, connections, deadlines) and connection_server.cpp (reading,
// serving and writing). Only those two include it.

#include "http/admission.hpp"
#include "http/connection_link.hpp"
#include "http/connection_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <fcntl.h>
#include <list>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace isoquad::daemon {
namespace serving {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// After an answer to a request whose body was not read, and after a refusal, what the client
// still sends is read and dropped for this long before the socket is closed: closing a socket
// with unread data resets the connection, and the reset can destroy the answer before the
// client has read it.
inline constexpr auto LINGER_TIME = 1000ms;
// Sockets lingering at once; past this a refused client's socket is closed at once, reset or not.
inline constexpr std::size_t MAX_LINGERING = 256;
// Connections taken from the kernel's queue in one go before anything else is looked at.
inline constexpr int ACCEPT_BATCH = 64;
// When the process has no descriptor left, the listening socket rests this long.
inline constexpr auto ACCEPT_REST = 100ms;
// An event stream with nothing to tell sends a comment this often, so that the client and
// anything between know it is alive.
inline constexpr auto STREAM_QUIET = 15s;
// How long every thread may be busy before another is started for the requests that wait.
inline constexpr auto SLOW_ANSWER = 10ms;

// Tags of the epoll entries that are not connections; connection ids start above them.
inline constexpr std::uint64_t LISTENER = 1;
inline constexpr std::uint64_t STOPPING = 2;
inline constexpr std::uint64_t TIMER = 3;
inline constexpr std::uint64_t NOTICE = 4;
inline constexpr std::uint64_t FIRST_LINK = 16;

} // namespace serving

// One run of serve(): the threads, the epoll set they wait on together, and the bookkeeping of
// every connection. A connection is claimed by one thread at a time (its epoll entry fires once
// and is armed again when the thread lets it go); what is shared is kept under one mutex.
class ConnectionServer::Serving {
  using Clock = serving::Clock;

public:
  explicit Serving(ConnectionServer &server)
      : m_server(server), m_limits(server.m_limits),
        m_admission({.max_open = m_limits.max_connections, .max_per_address = m_limits.max_per_address}),
        m_epoll(::epoll_create1(EPOLL_CLOEXEC)),
        m_timer(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)),
        m_notice(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_notices(std::make_shared<Notices>()) {
    if (m_epoll < 0 || m_timer < 0 || m_notice < 0)
      throw std::system_error(errno, std::generic_category(), "epoll");
    m_notices->fd = m_notice;
  }

  ~Serving() {
    {
      std::lock_guard lock(m_notices->mutex);
      m_notices->fd = -1;
    }
    for (auto &[id, link] : m_links) {
      if (link->stream) {
        link->stream->on_ready(nullptr);
        link->stream->close();
      }
      close_socket(*link);
    }
    ::close(m_epoll);
    ::close(m_timer);
    ::close(m_notice);
  }
  Serving(const Serving &) = delete;
  Serving &operator=(const Serving &) = delete;

  void run();

  void close_waiting(std::vector<std::pair<std::string, int>> peers);

private:
  enum class Keep { Always, WhileBusy };

  // What other threads (the event hub's, a route's) tell the serving threads: streams with bytes
  // to send, and peers whose waiting connections are to close. Shared with the streams' callbacks,
  // which may outlive this run.
  struct Notices {
    std::mutex mutex;
    int fd = -1;
    std::vector<std::uint64_t> ready;
    std::vector<std::pair<std::string, int>> closing;
    void wake() const {
      if (fd < 0)
        return;
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
    }
  };

  void watch(int fd, std::uint64_t tag, std::uint32_t events) const;
  void rearm(int fd, std::uint64_t tag, std::uint32_t events) const;

  // --- threads ------------------------------------------------------------------------------

  void start_thread_locked(Keep keep);

  // Before a thread serves a request: when no other thread waits for the rest, the monitor is
  // told, and starts one unless a thread comes back to wait soon. Fast answers thus run on the
  // few threads the cores can run, and a slow one (a switcher's first answer, a file written)
  // never holds up anyone else's request for more than a moment.
  void keep_one_waiting();

  // The monitor sleeps until a thread starts serving while none waits; if within a moment no
  // thread has come back to wait, it starts one (up to the limit). At rest it never wakes.
  void monitor();

  void work(Keep keep, std::list<std::thread>::iterator self);

  // --- connections --------------------------------------------------------------------------

  void accept_connections();

  void admit(socket_t sock, const sockaddr_storage &address);

  // A connection closed to make room; when a thread holds it, that thread closes it.
  void evict_locked(std::uint64_t id);

  // Takes a connection for this thread; nothing when another holds it or it is gone. A stream's
  // notice for a connection another thread holds is left with it, for that thread to look at.
  Link *claim(std::uint64_t id, bool poke = false);

  enum class Arm { Add, Modify };

  // Lets a claimed connection go: closed, or armed again for what it waits for, with its deadline.
  void release(Link &link, Arm arm = Arm::Modify);

  void release_locked(Link &link, Arm arm);

  void erase_locked(std::map<std::uint64_t, std::unique_ptr<Link>>::iterator found);

  static void close_socket(Link &link);

  // A connection with bytes to send waits to send them, and only then reads again: a client
  // that has closed its side is not reported over and over while its answer goes out.
  [[nodiscard]] static std::uint32_t interest(const Link &link);

  [[nodiscard]] Clock::time_point deadline_of(const Link &link) const;

  // --- deadlines ----------------------------------------------------------------------------

  void set_deadline_locked(Link &link, Clock::time_point deadline);

  // The timer wakes one thread at the earliest deadline; a later one changes nothing.
  void arm_timer_locked(Clock::time_point deadline);

  void set_timer_locked(std::optional<Clock::time_point> deadline);

  void expire();

  void on_deadline(Link &link, Clock::time_point now);

  // --- what other threads tell --------------------------------------------------------------

  void take_notices();

  // --- reading and serving ------------------------------------------------------------------

  void on_event(std::uint64_t id, std::uint32_t events);

  // Reads and drops what a lingering connection or a stream's client sends; closed at its end.
  void drain(Link &link);

  void read_and_serve(Link &link);

  // Serves every complete request in the connection's buffer, while the answers go out at once.
  void serve_buffered(Link &link);

  // The gate's verdict on a head: the notes for the routes, or nothing when it refused.
  std::optional<std::vector<std::pair<std::string, std::string>>> judge(Link &link, std::string_view head);

  void serve_one(Link &link, std::string_view request, std::size_t head_length,
                 const std::vector<std::pair<std::string, std::string>> &notes, bool refused);

  // With the head read by the library and before routing: the policy's headers as they were
  // sent, the daemon's own headers from the gate alone, no byte ranges (no answer of the daemon
  // is ranged, and the library would build every range asked for, however many, into one buffer
  // of the answer's size times their number), and no body where the head declared none.
  void prepare(httplib::Request &request, std::string_view head,
               const std::vector<std::pair<std::string, std::string>> &notes) const;

  // Answers without routing and ends the connection after it.
  void answer_refusal(Link &link, const ConnectionRefusal &refusal);
  void answer_refusal(Link &link, const BodyRefusal &refusal);

  // --- writing ------------------------------------------------------------------------------

  // Sends what the socket takes; once an answer is out, the connection waits for its next
  // request, lingers or closes as its ending says.
  void flush(Link &link);

  // --- event streams ------------------------------------------------------------------------

  void follow(Link &link, std::shared_ptr<EventStream> stream);

  // Sends what the stream holds, once what was sent before has gone out; a client that has
  // stopped taking its bytes is found by the write deadline, and the stream's own bound ends it.
  void pump(Link &link);

  ConnectionServer &m_server;
  const ConnectionLimits &m_limits;
  socket_t m_listener = -1;
  Admission m_admission;
  const int m_epoll;
  const int m_timer;
  const int m_notice;
  std::shared_ptr<Notices> m_notices;

  mutable std::mutex m_mutex;
  std::map<std::uint64_t, std::unique_ptr<Link>> m_links;
  std::set<std::pair<Clock::time_point, std::uint64_t>> m_deadlines;
  std::optional<Clock::time_point> m_timer_at;
  std::optional<Clock::time_point> m_listener_rests_until;
  std::size_t m_lingering = 0;
  std::uint64_t m_next_id = serving::FIRST_LINK;
  std::size_t m_serving_count = 0;
  bool m_stopping = false;
  std::list<std::thread> m_threads;
  std::list<std::thread> m_finished;
  std::size_t m_thread_count = 0;
  // Threads waiting for something to happen, and how often one has begun to.
  std::atomic<std::size_t> m_waiting{0};
  std::atomic<std::uint64_t> m_generation{0};
  std::mutex m_monitor_mutex;
  std::condition_variable m_monitor_wake;
  bool m_monitor_asked = false;
  bool m_monitor_stop = false;
};

} // namespace isoquad::daemon
