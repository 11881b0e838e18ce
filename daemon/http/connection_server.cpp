#include "http/connection_server.hpp"

#include "http/admission.hpp"
#include "http/connection_link.hpp"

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
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// After an answer to a request whose body was not read, and after a refusal, what the client
// still sends is read and dropped for this long before the socket is closed: closing a socket
// with unread data resets the connection, and the reset can destroy the answer before the
// client has read it.
constexpr auto LINGER_TIME = 1000ms;
// Sockets lingering at once; past this a refused client's socket is closed at once, reset or not.
constexpr std::size_t MAX_LINGERING = 256;
// Connections taken from the kernel's queue in one go before anything else is looked at.
constexpr int ACCEPT_BATCH = 64;
// When the process has no descriptor left, the listening socket rests this long.
constexpr auto ACCEPT_REST = 100ms;
// An event stream with nothing to tell sends a comment this often, so that the client and
// anything between know it is alive.
constexpr auto STREAM_QUIET = 15s;
// How long every thread may be busy before another is started for the requests that wait.
constexpr auto SLOW_ANSWER = 10ms;

// Tags of the epoll entries that are not connections; connection ids start above them.
constexpr std::uint64_t LISTENER = 1;
constexpr std::uint64_t STOPPING = 2;
constexpr std::uint64_t TIMER = 3;
constexpr std::uint64_t NOTICE = 4;
constexpr std::uint64_t FIRST_LINK = 16;

std::string seconds_text(std::chrono::milliseconds time) {
  const auto count = time.count();
  return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

// The stream a route asked the serving thread's connection to follow.
thread_local std::shared_ptr<EventStream> *t_followed = nullptr;

} // namespace

PolicyHeaders policy_headers_of(const httplib::Request &request) {
  PolicyHeaders headers;
  const auto collect = [&request](const char *name, std::vector<std::string> &values) {
    const auto [first, last] = request.headers.equal_range(name);
    for (auto header = first; header != last; ++header)
      values.push_back(header->second);
  };
  collect("Host", headers.host);
  collect("Origin", headers.origin);
  collect("Content-Length", headers.content_length);
  collect("Transfer-Encoding", headers.transfer_encoding);
  return headers;
}

// One run of serve(): the threads, the epoll set they wait on together, and the bookkeeping of
// every connection. A connection is claimed by one thread at a time (its epoll entry fires once
// and is armed again when the thread lets it go); what is shared is kept under one mutex.
class ConnectionServer::Serving {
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

  void run() {
    m_listener = m_server.svr_sock_;
    ::fcntl(m_listener, F_SETFL, ::fcntl(m_listener, F_GETFL) | O_NONBLOCK);
    watch(m_listener, LISTENER, EPOLLIN | EPOLLONESHOT);
    // Never read: every thread sees it and ends.
    watch(m_server.m_stopping, STOPPING, EPOLLIN);
    watch(m_timer, TIMER, EPOLLIN | EPOLLONESHOT);
    watch(m_notice, NOTICE, EPOLLIN | EPOLLONESHOT);
    {
      std::lock_guard lock(m_mutex);
      m_thread_count = 1;
      for (std::size_t index = 1; index < std::max<std::size_t>(1, m_limits.min_threads); ++index)
        start_thread_locked(Keep::Always);
    }
    std::thread monitoring([this] { monitor(); });
    work(Keep::Always, m_threads.end());
    {
      std::lock_guard lock(m_monitor_mutex);
      m_monitor_stop = true;
    }
    m_monitor_wake.notify_one();
    monitoring.join();
    std::list<std::thread> threads;
    {
      std::lock_guard lock(m_mutex);
      threads.swap(m_threads);
      threads.splice(threads.end(), m_finished);
    }
    for (std::thread &thread : threads)
      thread.join();
  }

  [[nodiscard]] std::size_t threads() const {
    std::lock_guard lock(m_mutex);
    return m_thread_count;
  }

  void close_waiting(std::vector<std::pair<std::string, int>> peers) {
    std::lock_guard lock(m_notices->mutex);
    m_notices->closing.insert(m_notices->closing.end(), peers.begin(), peers.end());
    m_notices->wake();
  }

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

  void watch(int fd, std::uint64_t tag, std::uint32_t events) const {
    epoll_event event{};
    event.events = events;
    event.data.u64 = tag;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
  }
  void rearm(int fd, std::uint64_t tag, std::uint32_t events) const {
    epoll_event event{};
    event.events = events | EPOLLONESHOT;
    event.data.u64 = tag;
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event);
  }

  // --- threads ------------------------------------------------------------------------------

  void start_thread_locked(Keep keep) {
    try {
      m_threads.emplace_back();
      const auto self = std::prev(m_threads.end());
      *self = std::thread([this, keep, self] { work(keep, self); });
      ++m_thread_count;
    } catch (const std::system_error &) {
      m_threads.pop_back();
    }
  }

  // Before a thread serves a request: when no other thread waits for the rest, the monitor is
  // told, and starts one unless a thread comes back to wait soon. Fast answers thus run on the
  // few threads the cores can run, and a slow one (a switcher's first answer, a file written)
  // never holds up anyone else's request for more than a moment.
  void keep_one_waiting() {
    if (m_waiting.load() > 0)
      return;
    {
      std::lock_guard lock(m_monitor_mutex);
      if (m_monitor_asked)
        return;
      m_monitor_asked = true;
    }
    m_monitor_wake.notify_one();
  }

  // The monitor sleeps until a thread starts serving while none waits; if within a moment no
  // thread has come back to wait, it starts one (up to the limit). At rest it never wakes.
  void monitor() {
    std::unique_lock lock(m_monitor_mutex);
    for (;;) {
      m_monitor_wake.wait(lock, [this] { return m_monitor_asked || m_monitor_stop; });
      if (m_monitor_stop)
        return;
      const std::uint64_t generation = m_generation.load();
      if (m_monitor_wake.wait_for(lock, SLOW_ANSWER, [this] { return m_monitor_stop; }))
        return;
      m_monitor_asked = false;
      if (m_waiting.load() > 0 || m_generation.load() != generation)
        continue;
      std::list<std::thread> finished;
      {
        std::lock_guard threads(m_mutex);
        if (m_thread_count < m_limits.max_threads + 1 && !m_stopping)
          start_thread_locked(Keep::WhileBusy);
        finished.swap(m_finished);
      }
      // Threads that ended on their own are joined here, where nothing waits for it.
      lock.unlock();
      for (std::thread &thread : finished)
        thread.join();
      lock.lock();
    }
  }

  void work(Keep keep, std::list<std::thread>::iterator self) {
    for (;;) {
      epoll_event event{};
      ++m_waiting;
      ++m_generation;
      // A thread beyond the kept ones waits for work only so long; then it ends.
      const int timeout = keep == Keep::Always ? -1 : static_cast<int>(m_limits.thread_linger.count());
      const int count = ::epoll_wait(m_epoll, &event, 1, timeout);
      --m_waiting;
      if (count < 0 && errno != EINTR)
        return;
      if (count == 0) {
        std::lock_guard lock(m_mutex);
        if (m_thread_count > std::max<std::size_t>(1, m_limits.min_threads) && !m_stopping) {
          --m_thread_count;
          m_finished.splice(m_finished.end(), m_threads, self);
          return;
        }
        continue;
      }
      if (count <= 0)
        continue;
      switch (event.data.u64) {
      case STOPPING: {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        return;
      }
      case LISTENER:
        accept_connections();
        break;
      case TIMER:
        expire();
        break;
      case NOTICE:
        take_notices();
        break;
      default:
        on_event(event.data.u64, event.events);
        break;
      }
    }
  }

  // --- connections --------------------------------------------------------------------------

  void accept_connections() {
    for (int accepted = 0; accepted < ACCEPT_BATCH; ++accepted) {
      sockaddr_storage address{};
      socklen_t length = sizeof address;
      const socket_t sock = ::accept4(m_listener, reinterpret_cast<sockaddr *>(&address), &length,
                                      SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (sock < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Nothing more can be opened now; rather than spin on a listener that stays readable,
          // it rests a moment while the connections in hand end.
          std::lock_guard lock(m_mutex);
          m_listener_rests_until = Clock::now() + ACCEPT_REST;
          arm_timer_locked(*m_listener_rests_until);
          return;
        }
        break;
      }
      const int yes = 1;
      // An answer goes out in one write, but an event stream's small chunks must not wait for the
      // client's delayed acknowledgement.
      ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      admit(sock, address);
    }
    rearm(m_listener, LISTENER, EPOLLIN);
  }

  void admit(socket_t sock, const sockaddr_storage &address) {
    auto link = std::make_unique<Link>();
    link->sock = sock;
    describe(address, link->address, link->port);
    link->opened = Clock::now();
    std::optional<ConnectionRefusal> refusal;
    if (m_server.m_address_filter)
      refusal = m_server.m_address_filter(link->address);
    std::unique_lock lock(m_mutex);
    const std::uint64_t id = m_next_id++;
    link->id = id;
    Link &added = *m_links.emplace(id, std::move(link)).first->second;
    if (!refusal) {
      const Admission::Verdict verdict = m_admission.admit(id, added.address);
      for (const Admission::Id evicted : verdict.evict)
        evict_locked(evicted);
      if (verdict.admitted)
        added.admitted = true;
      else
        refusal = ConnectionRefusal{503, verdict.refusal, {}};
    }
    added.busy = true;
    lock.unlock();
    if (refusal) {
      added.out = refusal_answer(*refusal, {});
      added.ending = Ending::Linger;
      flush(added);
    } else {
      added.phase = Phase::Reading;
    }
    // Registered only now, so that no event can come for it before it is ready.
    release(added, Arm::Add);
  }

  // A connection closed to make room; when a thread holds it, that thread closes it.
  void evict_locked(std::uint64_t id) {
    const auto found = m_links.find(id);
    if (found == m_links.end())
      return;
    Link &link = *found->second;
    link.admitted = false;
    if (link.busy) {
      link.evicted = true;
      return;
    }
    erase_locked(found);
  }

  // Takes a connection for this thread; nothing when another holds it or it is gone. A stream's
  // notice for a connection another thread holds is left with it, for that thread to look at.
  Link *claim(std::uint64_t id, bool poke = false) {
    std::lock_guard lock(m_mutex);
    const auto found = m_links.find(id);
    if (found == m_links.end())
      return nullptr;
    if (found->second->busy) {
      found->second->poked = found->second->poked || poke;
      return nullptr;
    }
    found->second->busy = true;
    return found->second.get();
  }

  enum class Arm { Add, Modify };

  // Lets a claimed connection go: closed, or armed again for what it waits for, with its deadline.
  void release(Link &link, Arm arm = Arm::Modify) {
    for (;;) {
      {
        std::lock_guard lock(m_mutex);
        if (!link.poked || link.phase != Phase::Streaming || link.evicted) {
          release_locked(link, arm);
          return;
        }
        link.poked = false;
      }
      pump(link);
    }
  }

  void release_locked(Link &link, Arm arm) {
    const auto found = m_links.find(link.id);
    if (link.evicted || link.phase == Phase::Closed) {
      erase_locked(found);
      return;
    }
    if (link.phase == Phase::Lingering && !link.lingering) {
      if (link.admitted) {
        m_admission.close(link.id);
        link.admitted = false;
      }
      if (m_lingering >= MAX_LINGERING) {
        erase_locked(found);
        return;
      }
      link.lingering = true;
      ++m_lingering;
    }
    set_deadline_locked(link, deadline_of(link));
    if (arm == Arm::Add)
      watch(link.sock, link.id, interest(link) | EPOLLONESHOT);
    else
      rearm(link.sock, link.id, interest(link));
    link.busy = false;
  }

  void erase_locked(std::map<std::uint64_t, std::unique_ptr<Link>>::iterator found) {
    Link &link = *found->second;
    if (link.has_deadline)
      m_deadlines.erase({link.deadline, link.id});
    if (link.lingering)
      --m_lingering;
    if (link.admitted)
      m_admission.close(link.id);
    if (link.stream) {
      link.stream->on_ready(nullptr);
      link.stream->close();
    }
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, link.sock, nullptr);
    close_socket(link);
    m_links.erase(found);
  }

  static void close_socket(Link &link) {
    if (link.sock >= 0)
      ::close(link.sock);
    link.sock = -1;
  }

  // A connection with bytes to send waits to send them, and only then reads again: a client
  // that has closed its side is not reported over and over while its answer goes out.
  [[nodiscard]] static std::uint32_t interest(const Link &link) {
    if (link.pending() > 0)
      return EPOLLOUT;
    return EPOLLIN | EPOLLRDHUP;
  }

  [[nodiscard]] Clock::time_point deadline_of(const Link &link) const {
    switch (link.phase) {
    case Phase::Lingering:
      return link.since + LINGER_TIME;
    case Phase::Streaming:
      return link.pending() > 0 ? link.since + m_limits.write_time : link.since + STREAM_QUIET;
    case Phase::Closed:
    case Phase::Reading:
      break;
    }
    if (link.pending() > 0)
      return link.since + m_limits.write_time;
    Clock::time_point deadline =
        link.in.empty() ? link.since + m_limits.idle_time : link.request_start + m_limits.request_time;
    if (m_server.m_head_gate && !link.authenticated)
      deadline = std::min(deadline, link.opened + m_server.m_gate_time);
    return deadline;
  }

  // --- deadlines ----------------------------------------------------------------------------

  void set_deadline_locked(Link &link, Clock::time_point deadline) {
    if (link.has_deadline && link.deadline == deadline)
      return;
    if (link.has_deadline)
      m_deadlines.erase({link.deadline, link.id});
    link.deadline = deadline;
    link.has_deadline = true;
    m_deadlines.emplace(deadline, link.id);
    arm_timer_locked(deadline);
  }

  // The timer wakes one thread at the earliest deadline; a later one changes nothing.
  void arm_timer_locked(Clock::time_point deadline) {
    if (m_timer_at && *m_timer_at <= deadline)
      return;
    set_timer_locked(deadline);
  }

  void set_timer_locked(std::optional<Clock::time_point> deadline) {
    itimerspec spec{};
    if (deadline) {
      const auto since_epoch = std::max(deadline->time_since_epoch(), Clock::duration(1));
      spec.it_value.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
      spec.it_value.tv_nsec = (since_epoch - std::chrono::seconds(spec.it_value.tv_sec)).count();
    }
    ::timerfd_settime(m_timer, TFD_TIMER_ABSTIME, &spec, nullptr);
    m_timer_at = deadline;
  }

  void expire() {
    std::uint64_t ticks = 0;
    [[maybe_unused]] const ssize_t read = ::read(m_timer, &ticks, sizeof ticks);
    std::vector<Link *> due;
    const Clock::time_point now = Clock::now();
    bool listener_back = false;
    {
      std::lock_guard lock(m_mutex);
      m_timer_at.reset();
      if (m_listener_rests_until && *m_listener_rests_until <= now) {
        m_listener_rests_until.reset();
        listener_back = true;
      }
      while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        const std::uint64_t id = m_deadlines.begin()->second;
        m_deadlines.erase(m_deadlines.begin());
        const auto found = m_links.find(id);
        if (found == m_links.end())
          continue;
        found->second->has_deadline = false;
        // A connection another thread holds gets its deadline anew when that thread lets it go.
        if (found->second->busy)
          continue;
        found->second->busy = true;
        due.push_back(found->second.get());
      }
      std::optional<Clock::time_point> next;
      if (!m_deadlines.empty())
        next = m_deadlines.begin()->first;
      if (m_listener_rests_until)
        next = next ? std::min(*next, *m_listener_rests_until) : *m_listener_rests_until;
      set_timer_locked(next);
    }
    rearm(m_timer, TIMER, EPOLLIN);
    if (listener_back)
      rearm(m_listener, LISTENER, EPOLLIN);
    for (Link *link : due) {
      on_deadline(*link, now);
      release(*link);
    }
  }

  void on_deadline(Link &link, Clock::time_point now) {
    if (deadline_of(link) > now)
      return;
    switch (link.phase) {
    case Phase::Streaming:
      if (link.pending() > 0) {
        link.phase = Phase::Closed;
      } else {
        // A comment line: the client and anything between know the stream is alive.
        link.out = ": keep-alive\n\n";
        frame_chunk(link.out);
        flush(link);
      }
      return;
    case Phase::Reading:
      if (link.pending() == 0 && m_server.m_head_gate && !link.authenticated &&
          now >= link.opened + m_server.m_gate_time) {
        // Nothing proved it may be here in time: closed without an answer, and told, so that an
        // address that keeps connections open without a key is locked out like a guesser.
        if (m_server.m_gate_closed)
          m_server.m_gate_closed(link.address);
        link.phase = Phase::Closed;
        return;
      }
      if (link.pending() == 0 && !link.in.empty()) {
        answer_refusal(link, {408,
                              "the request was not complete within " + seconds_text(m_limits.request_time) +
                                  " of its first byte",
                              {}});
        return;
      }
      link.phase = Phase::Closed;
      return;
    case Phase::Lingering:
    case Phase::Closed:
      link.phase = Phase::Closed;
      return;
    }
  }

  // --- what other threads tell --------------------------------------------------------------

  void take_notices() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(m_notice, &count, sizeof count);
    std::vector<std::uint64_t> ready;
    std::vector<std::pair<std::string, int>> closing;
    {
      std::lock_guard lock(m_notices->mutex);
      ready.swap(m_notices->ready);
      closing.swap(m_notices->closing);
    }
    rearm(m_notice, NOTICE, EPOLLIN);
    std::sort(ready.begin(), ready.end());
    ready.erase(std::unique(ready.begin(), ready.end()), ready.end());
    if (!closing.empty()) {
      std::lock_guard lock(m_mutex);
      for (const auto &[id, link] : m_links) {
        if (link->phase != Phase::Reading || !link->in.empty() || link->busy)
          continue;
        for (const auto &[address, port] : closing) {
          if (link->address == address && link->port == port) {
            link->closing = true;
            ready.push_back(id);
          }
        }
      }
    }
    for (const std::uint64_t id : ready) {
      Link *link = claim(id, true);
      if (link == nullptr)
        continue;
      if (link->closing)
        link->phase = Phase::Closed;
      else if (link->phase == Phase::Streaming)
        pump(*link);
      release(*link);
    }
  }

  // --- reading and serving ------------------------------------------------------------------

  void on_event(std::uint64_t id, std::uint32_t events) {
    Link *claimed = claim(id);
    if (claimed == nullptr)
      return;
    Link &link = *claimed;
    if ((events & EPOLLOUT) != 0 || link.pending() > 0)
      flush(link);
    switch (link.phase) {
    case Phase::Lingering:
      drain(link);
      break;
    case Phase::Streaming:
      if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0)
        drain(link);
      if (link.phase == Phase::Streaming && link.pending() == 0)
        pump(link);
      break;
    case Phase::Reading:
      if (link.pending() == 0)
        read_and_serve(link);
      break;
    case Phase::Closed:
      break;
    }
    release(link);
  }

  // Reads and drops what a lingering connection or a stream's client sends; closed at its end.
  void drain(Link &link) {
    std::array<char, 4096> dropped{};
    ssize_t received = 0;
    do {
      received = ::recv(link.sock, dropped.data(), dropped.size(), MSG_DONTWAIT);
    } while (received > 0);
    if (received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
      link.phase = Phase::Closed;
  }

  void read_and_serve(Link &link) {
    thread_local std::array<char, 65536> buffer;
    for (;;) {
      const ssize_t received = ::recv(link.sock, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        link.phase = Phase::Closed;
        return;
      }
      if (received == 0) {
        // The client has sent all it will: what is complete is still answered.
        link.peer_closed = true;
        break;
      }
      if (received < 0)
        break;
      if (link.in.empty())
        link.request_start = Clock::now();
      link.in.append(buffer.data(), static_cast<std::size_t>(received));
      // The kernel had no more; a full buffer may mean there is.
      if (static_cast<std::size_t>(received) < buffer.size() ||
          link.in.size() > m_limits.head_bytes + m_limits.body_bytes)
        break;
    }
    serve_buffered(link);
    if (link.peer_closed && link.phase == Phase::Reading) {
      link.ending = Ending::Linger;
      if (link.pending() == 0)
        link.phase = Phase::Closed;
    }
  }

  // Serves every complete request in the connection's buffer, while the answers go out at once.
  void serve_buffered(Link &link) {
    while (link.phase == Phase::Reading && link.pending() == 0 && !link.in.empty() && !link.evicted) {
      const Framing framing = frame_request(link.in, m_limits.head_bytes, m_limits.body_bytes, link.scanned);
      if (framing.state == Framing::State::Incomplete) {
        link.scanned = framing.head_length > 0 ? framing.head_length : link.in.size();
        if (framing.head_length > 0 && framing.expects_continue && !link.continued) {
          // Asked to say when to send the body: the head has passed the framing's judgement.
          link.continued = true;
          link.out = "HTTP/1.1 100 Continue\r\n\r\n";
          flush(link);
        }
        return;
      }
      if (framing.state == Framing::State::Refused && framing.head_length == 0) {
        answer_refusal(link, *framing.refusal);
        return;
      }
      const std::string_view head(link.in.data(), framing.head_length);
      std::optional<std::vector<std::pair<std::string, std::string>>> notes = judge(link, head);
      if (!notes)
        return;
      // A refused body is not read: the routes answer its refusal from the head alone, and the
      // connection ends after it.
      const bool refused = framing.state == Framing::State::Refused;
      const std::size_t length = framing.head_length + (refused ? 0 : framing.body_length);
      serve_one(link, std::string_view(link.in.data(), length), framing.head_length, *notes, refused);
      link.in.erase(0, length);
      link.scanned = 0;
      link.continued = false;
      link.request_start = Clock::now();
    }
  }

  // The gate's verdict on a complete head: the notes for the routes, or nothing when it refused.
  std::optional<std::vector<std::pair<std::string, std::string>>> judge(Link &link, std::string_view head) {
    if (!m_server.m_head_gate)
      return std::vector<std::pair<std::string, std::string>>{};
    GateVerdict verdict = m_server.m_head_gate(parse_head(head), link.address, link.port);
    if (verdict.refusal) {
      answer_refusal(link, *verdict.refusal);
      return std::nullopt;
    }
    link.authenticated = true;
    return std::move(verdict.notes);
  }

  void serve_one(Link &link, std::string_view request, std::size_t head_length,
                 const std::vector<std::pair<std::string, std::string>> &notes, bool refused) {
    keep_one_waiting();
    bool busy = false;
    {
      std::lock_guard lock(m_mutex);
      if (link.admitted)
        m_admission.serving(link.id);
      busy = m_serving_count >= m_limits.max_threads;
      if (!busy)
        ++m_serving_count;
    }
    if (busy) {
      answer_refusal(link, {503,
                            "the daemon is busy with " + std::to_string(m_limits.max_threads) +
                                " requests; try again in a moment",
                            {}});
      return;
    }
    std::shared_ptr<EventStream> followed;
    t_followed = &followed;
    RequestStream stream(link, request);
    bool client_closes = false;
    const bool last = link.served + 1 >= m_limits.keep_alive_requests;
    const bool answered =
        m_server.process_request(stream, last || refused, client_closes, [&](httplib::Request &parsed) {
          prepare(parsed, request.substr(0, head_length), notes);
        });
    t_followed = nullptr;
    ++link.served;
    {
      std::lock_guard lock(m_mutex);
      --m_serving_count;
      if (link.admitted) {
        if (followed) {
          // An event stream has slots of its own, and no longer counts against its address.
          m_admission.close(link.id);
          link.admitted = false;
        } else {
          m_admission.served(link.id);
        }
      }
    }
    link.since = Clock::now();
    if (followed) {
      follow(link, std::move(followed));
      return;
    }
    if (stream.failed()) {
      link.phase = Phase::Closed;
      return;
    }
    if (!answered || client_closes || last || refused)
      link.ending = Ending::Linger;
    flush(link);
  }

  // With the head read by the library and before routing: the policy's headers as they were
  // sent, the daemon's own headers from the gate alone, no byte ranges (no answer of the daemon
  // is ranged, and the library would build every range asked for, however many, into one buffer
  // of the answer's size times their number), and no body where the head declared none.
  void prepare(httplib::Request &request, std::string_view head,
               const std::vector<std::pair<std::string, std::string>> &notes) const {
    const PolicyHeaders sent = policy_headers(head);
    for (const char *name : {"Host", "Origin", "Content-Length", "Transfer-Encoding", ACCESS_KEY_ID_HEADER,
                             LOCKED_SECONDS_HEADER, "Expect"})
      request.headers.erase(name);
    const auto put = [&request](const char *name, const std::vector<std::string> &values) {
      for (const std::string &value : values)
        request.headers.emplace(name, value);
    };
    put("Host", sent.host);
    put("Origin", sent.origin);
    put("Content-Length", sent.content_length);
    put("Transfer-Encoding", sent.transfer_encoding);
    if (sent.content_length.empty())
      request.set_header("Content-Length", "0");
    for (const auto &[name, value] : notes)
      request.headers.emplace(name, value);
    if (m_server.m_request_hook)
      m_server.m_request_hook(request);
    request.ranges.clear();
  }

  // Answers without routing and ends the connection after it.
  void answer_refusal(Link &link, const ConnectionRefusal &refusal) {
    link.out = refusal_answer(refusal, {});
    link.in.clear();
    link.ending = Ending::Linger;
    flush(link);
  }
  void answer_refusal(Link &link, const BodyRefusal &refusal) {
    answer_refusal(link, ConnectionRefusal{refusal.status, refusal.message, {}});
  }

  // --- writing ------------------------------------------------------------------------------

  // Sends what the socket takes; once an answer is out, the connection waits for its next
  // request, lingers or closes as its ending says.
  void flush(Link &link) {
    if (link.pending() > 0) {
      const SendResult result = send_pending(link);
      if (result == SendResult::Failed) {
        link.phase = Phase::Closed;
        return;
      }
      if (result == SendResult::Progress)
        link.since = Clock::now();
      if (link.pending() > 0)
        return;
    }
    if (link.ending == Ending::Linger && link.phase != Phase::Lingering) {
      ::shutdown(link.sock, SHUT_WR);
      link.phase = Phase::Lingering;
      link.since = Clock::now();
    }
  }

  // --- event streams ------------------------------------------------------------------------

  void follow(Link &link, std::shared_ptr<EventStream> stream) {
    link.phase = Phase::Streaming;
    link.in.clear();
    link.stream = std::move(stream);
    std::weak_ptr<Notices> notices = m_notices;
    link.stream->on_ready([notices, id = link.id] {
      if (const auto shared = notices.lock()) {
        std::lock_guard lock(shared->mutex);
        shared->ready.push_back(id);
        shared->wake();
      }
    });
    pump(link);
  }

  // Sends what the stream holds, once what was sent before has gone out; a client that has
  // stopped taking its bytes is found by the write deadline, and the stream's own bound ends it.
  void pump(Link &link) {
    flush(link);
    if (link.phase == Phase::Streaming && stopped_reading(link, m_limits.write_time))
      link.phase = Phase::Closed;
    if (link.phase != Phase::Streaming || link.pending() > 0)
      return;
    std::string bytes;
    switch (link.stream->take(bytes, 0ms)) {
    case EventStream::Taken::Bytes:
      link.out = std::move(bytes);
      frame_chunk(link.out);
      link.since = Clock::now();
      flush(link);
      break;
    case EventStream::Taken::Ended:
      link.out = "0\r\n\r\n";
      link.ending = Ending::Linger;
      flush(link);
      break;
    case EventStream::Taken::Quiet:
      break;
    }
  }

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
  std::uint64_t m_next_id = FIRST_LINK;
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

ConnectionServer::ConnectionServer(const ConnectionLimits &limits)
    : m_limits(limits), m_stopping(::eventfd(0, EFD_CLOEXEC)) {
  if (m_stopping < 0)
    throw std::system_error(errno, std::generic_category(), "eventfd");
  // These only shape the Keep-Alive header of the answers; the serving loop enforces them.
  set_keep_alive_max_count(limits.keep_alive_requests);
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.idle_time).count());
  set_payload_max_length(limits.body_bytes);
}

ConnectionServer::~ConnectionServer() { ::close(m_stopping); }

void ConnectionServer::close_waiting(std::vector<std::pair<std::string, int>> peers) {
  std::lock_guard lock(m_serving_mutex);
  if (m_serving != nullptr)
    m_serving->close_waiting(std::move(peers));
}

std::size_t ConnectionServer::threads() const {
  std::lock_guard lock(m_serving_mutex);
  return m_serving == nullptr ? 0 : m_serving->threads();
}

bool ConnectionServer::follow(std::shared_ptr<EventStream> stream) {
  if (t_followed == nullptr)
    return false;
  *t_followed = std::move(stream);
  return true;
}

void ConnectionServer::widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }

void ConnectionServer::serve() {
  {
    Serving serving(*this);
    {
      std::lock_guard lock(m_serving_mutex);
      m_serving = &serving;
    }
    serving.run();
    std::lock_guard lock(m_serving_mutex);
    m_serving = nullptr;
  }
  const socket_t listener = svr_sock_.exchange(INVALID_SOCKET);
  if (listener != INVALID_SOCKET)
    ::close(listener);
}

void ConnectionServer::stop_serving() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_stopping, &one, sizeof one);
}

} // namespace isoquad::daemon
