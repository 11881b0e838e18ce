// The connection server's threads, its connections' bookkeeping and their deadlines.

#include "http/connection_serving.hpp"

namespace isoquad::daemon {
namespace {

using namespace serving;

std::string seconds_text(std::chrono::milliseconds time) {
  const auto count = time.count();
  return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

} // namespace

void ConnectionServer::Serving::run() {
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
  std::thread monitoring([this] {
    ::pthread_setname_np(::pthread_self(), "iq-http-monitor");
    monitor();
  });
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

void ConnectionServer::Serving::close_waiting(std::vector<std::pair<std::string, int>> peers) {
  std::lock_guard lock(m_notices->mutex);
  m_notices->closing.insert(m_notices->closing.end(), peers.begin(), peers.end());
  m_notices->wake();
}

void ConnectionServer::Serving::watch(int fd, std::uint64_t tag, std::uint32_t events) const {
  epoll_event event{};
  event.events = events;
  event.data.u64 = tag;
  ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
}

void ConnectionServer::Serving::rearm(int fd, std::uint64_t tag, std::uint32_t events) const {
  epoll_event event{};
  event.events = events | EPOLLONESHOT;
  event.data.u64 = tag;
  ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event);
}

void ConnectionServer::Serving::start_thread_locked(Keep keep) {
  try {
    m_threads.emplace_back();
    const auto self = std::prev(m_threads.end());
    *self = std::thread([this, keep, self] {
      // Named, so that what the daemon's threads do can be told apart (/proc/PID/task/*/comm).
      ::pthread_setname_np(::pthread_self(), "iq-http");
      work(keep, self);
    });
    ++m_thread_count;
  } catch (const std::system_error &) {
    m_threads.pop_back();
  }
}

// Before a thread serves a request: when no other thread waits for the rest, the monitor is
// told, and starts one unless a thread comes back to wait soon. Fast answers thus run on the
// few threads the cores can run, and a slow one (a switcher's first answer, a file written)
// never holds up anyone else's request for more than a moment.
void ConnectionServer::Serving::keep_one_waiting() {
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
void ConnectionServer::Serving::monitor() {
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

void ConnectionServer::Serving::work(Keep keep, std::list<std::thread>::iterator self) {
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

void ConnectionServer::Serving::accept_connections() {
  for (int accepted = 0; accepted < ACCEPT_BATCH; ++accepted) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const socket_t sock =
        ::accept4(m_listener, reinterpret_cast<sockaddr *>(&address), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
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

void ConnectionServer::Serving::admit(socket_t sock, const sockaddr_storage &address) {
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
void ConnectionServer::Serving::evict_locked(std::uint64_t id) {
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
Link *ConnectionServer::Serving::claim(std::uint64_t id, bool poke) {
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

// Lets a claimed connection go: closed, or armed again for what it waits for, with its deadline.
void ConnectionServer::Serving::release(Link &link, Arm arm) {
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

void ConnectionServer::Serving::release_locked(Link &link, Arm arm) {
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

void ConnectionServer::Serving::erase_locked(std::map<std::uint64_t, std::unique_ptr<Link>>::iterator found) {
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

void ConnectionServer::Serving::close_socket(Link &link) {
  if (link.sock >= 0)
    ::close(link.sock);
  link.sock = -1;
}

// A connection with bytes to send waits to send them, and only then reads again: a client
// that has closed its side is not reported over and over while its answer goes out.
std::uint32_t ConnectionServer::Serving::interest(const Link &link) {
  if (link.pending() > 0)
    return EPOLLOUT;
  return EPOLLIN | EPOLLRDHUP;
}

Clock::time_point ConnectionServer::Serving::deadline_of(const Link &link) const {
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

void ConnectionServer::Serving::set_deadline_locked(Link &link, Clock::time_point deadline) {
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
void ConnectionServer::Serving::arm_timer_locked(Clock::time_point deadline) {
  if (m_timer_at && *m_timer_at <= deadline)
    return;
  set_timer_locked(deadline);
}

void ConnectionServer::Serving::set_timer_locked(std::optional<Clock::time_point> deadline) {
  itimerspec spec{};
  if (deadline) {
    const auto since_epoch = std::max(deadline->time_since_epoch(), Clock::duration(1));
    spec.it_value.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    spec.it_value.tv_nsec = (since_epoch - std::chrono::seconds(spec.it_value.tv_sec)).count();
  }
  ::timerfd_settime(m_timer, TFD_TIMER_ABSTIME, &spec, nullptr);
  m_timer_at = deadline;
}

void ConnectionServer::Serving::expire() {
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

void ConnectionServer::Serving::on_deadline(Link &link, Clock::time_point now) {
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

void ConnectionServer::Serving::take_notices() {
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

} // namespace isoquad::daemon
