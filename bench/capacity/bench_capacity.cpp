// A fresh client's request to the daemon while a crowd holds connections: 300 that poll the status
// every 3 s and 300 that sit silent (reopened whenever the daemon closes them), from twenty loopback
// addresses that stand for twenty computers. The reference is the same client against the same
// daemon with no crowd, measured in the same run. A fresh client opens a connection, sends
// GET /api/v1/status and reads the whole answer; its latency runs from the connect to the last byte.
//
// Then the network listener, in two network namespaces joined by a veth pair: a control surface's
// fresh request with its key while five computers hold 32 connections each dribbling heads without
// a key (each reopened 250 ms after the daemon closes it), against the same surface with no attack
// in the same run, and the threads the daemon holds meanwhile. Last, the daemon at rest with no
// client: the voluntary context switches of each of its threads over 10 s.

#include "network_namespaces.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program; start_daemon copies the variables from it for its
// child.
extern char **environ;

using Net = isoquad::daemon::testing::NetworkNamespaces;
using isoquad::daemon::testing::inside;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The size of each half of the crowd: Crowd opens 2 * CROWD = 600 connections.
constexpr int CROWD = 300;
constexpr int SAMPLES = 200;
constexpr auto POLL_PERIOD = 3s;

// Returns a connected blocking socket that the caller must close, and throws when the socket
// cannot be made, bound or connected. Both addresses must be written as IPv4 numbers, since no
// names are looked up here.
int connect_from(const std::string &from, int port, const std::string &to = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in source{};
  source.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, to.c_str(), &address.sin_addr);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // Without this, Nagle's algorithm could hold back small writes until earlier ones are
  // acknowledged, which would distort the timings and the one-byte sends of Dribblers.
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  // Binding fixes only the source address. The source port stays 0, so the kernel picks a free
  // one.
  if (::bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("connect from " + from + ": " + std::strerror(errno));
  }
  return fd;
}

// Each line in `headers` must bring its own CRLF, since the blank line that ends the head follows
// directly. No Connection header is sent, so under HTTP/1.1 the connection may stay open, and the
// pollers of Crowd send their next request on it.
std::string status_request(int port, const std::string &host = "127.0.0.1", const std::string &headers = "") {
  return "GET /api/v1/status HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) + "\r\n" + headers +
         "\r\n";
}

// Where a fresh client connects from and to, and what it adds to its request.
struct Target {
  int port = 0;
  std::string to = "127.0.0.1";
  std::string from = "127.0.0.1";
  // Whole header lines, each ending in CRLF, or nothing.
  std::string headers;
};

// Whether `received` holds one whole answer (the daemon's answers carry a Content-Length).
bool answer_complete(const std::string &received) {
  const auto head_end = received.find("\r\n\r\n");
  if (head_end == std::string::npos)
    return false;
  // The name is matched in exactly this spelling. A match beyond the head belongs to the body and
  // is ignored; an answer without a length counts as complete as soon as its head has ended.
  const auto length_at = received.find("Content-Length: ");
  if (length_at == std::string::npos || length_at > head_end)
    return true;
  // 16 is the length of "Content-Length: ", and stoul stops at the carriage return. With the head
  // ending at offset 100 and a length of 20, the answer is whole at 100 + 4 + 20 = 124 bytes.
  const std::size_t length = std::stoul(received.substr(length_at + 16));
  return received.size() >= head_end + 4 + length;
}

// A fresh client's request, in milliseconds; nothing when it was not answered within 10 s.
std::optional<double> fresh_request(const Target &target) {
  // The clock starts before the connect, so time spent waiting to be accepted by a busy daemon
  // counts. A connection that fails throws out of here and is not counted as unanswered.
  const auto started = Clock::now();
  const int fd = connect_from(target.from, target.port, target.to);
  const std::string request = status_request(target.port, target.to, target.headers);
  std::optional<double> took;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    std::string received;
    char buffer[4096];
    pollfd item{fd, POLLIN, 0};
    // The 10 s apply to each wait for more data and start anew after each piece received. A close
    // or an error before the answer is whole also leaves the result empty.
    while (::poll(&item, 1, 10'000) > 0) {
      const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
      if (count <= 0)
        break;
      received.append(buffer, static_cast<std::size_t>(count));
      if (answer_complete(received)) {
        took = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        break;
      }
    }
  }
  ::close(fd);
  return took;
}

struct Figures {
  double median = 0;
  double p99 = 0;
  int unanswered = 0;
};

// Sends the requests one after another, so this client never competes with itself. `each` runs
// before every request and outside its timing; network_listener uses it to watch the thread count.
Figures sample(const Target &target, const std::function<void()> &each = {}) {
  std::vector<double> times;
  Figures figures;
  for (int index = 0; index < SAMPLES; ++index) {
    if (each)
      each();
    if (auto took = fresh_request(target)) {
      times.push_back(*took);
    } else if (++figures.unanswered == 5) {
      // A daemon that starves new clients would keep the run waiting 10 s a request.
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::sort(times.begin(), times.end());
  // With no answer at all, both figures become the 10 s limit in ms, so the callers can still form
  // ratios and print a row.
  if (times.empty()) {
    figures.median = figures.p99 = 10'000;
  } else {
    figures.median = times[times.size() / 2];
    // With 200 answers the index is 200 * 99 / 100 = 198, the second slowest. Unanswered requests
    // are not among the times; they show only in their own count.
    figures.p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  }
  return figures;
}

// 300 polling and 300 silent connections, kept up by one thread until destroyed.
class Crowd {
public:
  explicit Crowd(int port) : m_port(port), m_thread([this] { run(); }) {}
  ~Crowd() {
    // The thread looks at this flag once per pass, and its poll waits 10 ms at most, so the join
    // is short.
    m_done = true;
    m_thread.join();
  }
  // The thread holds `this`, so the object must stay where it was built. Deleting the copies also
  // rules out moves.
  Crowd(const Crowd &) = delete;
  Crowd &operator=(const Crowd &) = delete;

  // Counts whole answers to the pollers since the crowd began, including those that arrived before
  // the sampling started.
  [[nodiscard]] int polls() const { return m_polls; }

private:
  struct Member {
    std::string from;
    bool polls = false;
    int fd = -1;
    // When a polling member sends its next request; silent members do not use it.
    Clock::time_point due;
    // True from a request sent until its answer is whole, which keeps each connection to one
    // request at a time.
    bool waiting = false;
    std::string received;
  };

  void run() {
    std::vector<Member> members;
    const auto start = Clock::now();
    for (int index = 0; index < 2 * CROWD; ++index) {
      Member member;
      member.polls = index < CROWD;
      // Pollers use the last numbers 20 to 29 and silent members 10 to 19, which makes 30
      // connections per address. Index 7 gets 27, and index 305 gets 15.
      member.from = "127.0.0." + std::to_string((member.polls ? 20 : 10) + index % 10);
      member.fd = connect_from(member.from, m_port);
      member.due = start + (index % CROWD) * POLL_PERIOD / CROWD;
      members.push_back(std::move(member));
    }
    const std::string request = status_request(m_port);
    std::vector<pollfd> items(members.size());
    while (!m_done) {
      const auto now = Clock::now();
      for (Member &member : members) {
        if (member.polls && !member.waiting && now >= member.due) {
          // Moved on from the planned time rather than from `now`, so a late pass does not shift
          // the member's schedule.
          member.due += POLL_PERIOD;
          // A failed send leaves `waiting` false; the member then tries again at its next due
          // time, or sooner gets a new connection if the poll below reports this one as closed.
          member.waiting = ::send(member.fd, request.data(), request.size(), MSG_NOSIGNAL) > 0;
          member.received.clear();
        }
      }
      // Rebuilt on every pass because a reopened member has a new descriptor. Both vectors share
      // the same index, which the loop after the poll relies on.
      for (std::size_t index = 0; index < members.size(); ++index)
        items[index] = pollfd{members[index].fd, POLLIN, 0};
      // The 10 ms limit bounds how late a due request or the end flag is noticed when no socket
      // has anything to report.
      if (::poll(items.data(), items.size(), 10) <= 0)
        continue;
      for (std::size_t index = 0; index < members.size(); ++index) {
        if (items[index].revents == 0)
          continue;
        Member &member = members[index];
        char buffer[4096];
        const ssize_t count = ::recv(member.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count > 0) {
          member.received.append(buffer, static_cast<std::size_t>(count));
          // An answer may come in several pieces, so it is gathered in `received` and counted
          // once, when its last byte is there.
          if (member.waiting && answer_complete(member.received)) {
            member.waiting = false;
            ++m_polls;
          }
          continue;
        }
        // Closed by the daemon (a silent one after its idle time): the member comes back at once.
        ::close(member.fd);
        member.fd = connect_from(member.from, m_port);
        // The answer to a request cut off by the close will not come, so the member must be free
        // to poll again at its next due time.
        member.waiting = false;
      }
    }
    for (Member &member : members)
      ::close(member.fd);
  }

  // The order of the fields matters: they are initialised as declared, and the thread comes last
  // because run() uses the port and both atomics from its first moment.
  const int m_port;
  std::atomic<bool> m_done{false};
  std::atomic<int> m_polls{0};
  std::thread m_thread;
};

// A plain record with no destructor: whoever starts a daemon must pass it to stop_daemon, which
// ends and reaps the process.
struct Daemon {
  pid_t pid = -1;
  int port = 0;
};

// Starts the daemon with its standard output on a pipe and returns once it has printed its first
// line, which names the port it chose. `arguments` are added after "--port 0".
Daemon start_daemon(const std::filesystem::path &folder, const std::vector<std::string> &arguments = {}) {
  int output[2];
  // O_CLOEXEC keeps both pipe ends out of the daemon. The copy that adddup2 puts at descriptor 1
  // does not carry the flag, so only standard output remains open there.
  if (::pipe2(output, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  // Presets and settings go into the run's own folder, so a run starts from nothing and leaves the
  // user's files alone.
  const std::string presets = "ISOQUAD_DATA_DIR=" + (folder / "presets").string();
  const std::string settings = "ISOQUAD_SETTINGS_PATH=" + (folder / "settings.json").string();
  std::vector<std::string> environment;
  for (char **entry = environ; *entry != nullptr; ++entry)
    environment.emplace_back(*entry);
  environment.push_back(presets);
  environment.push_back(settings);
  // The pointers refer to the strings in `environment`, so that vector must not change until the
  // spawn is done.
  std::vector<char *> envp;
  for (std::string &entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  // Another build of the daemon (an earlier one, say) can be measured in its place.
  const char *other = std::getenv("ISOQUAD_BENCH_DAEMON");
  std::string binary = other != nullptr ? other : ISOQUAD_DAEMON_BINARY;
  std::string port_flag = "--port";
  std::string zero = "0";
  // argv needs writable pointers, which the const `arguments` cannot give, hence the copy.
  std::vector<std::string> extra = arguments;
  std::vector<char *> argv{binary.data(), port_flag.data(), zero.data()};
  for (std::string &argument : extra)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  Daemon daemon;
  if (posix_spawn(&daemon.pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
    throw std::runtime_error("cannot start " + binary);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  // This process has closed its own write end by now. Otherwise a daemon that ended without
  // printing a line would leave the read waiting forever instead of reaching end of file.
  std::string line;
  char c = 0;
  while (::read(output[0], &c, 1) == 1 && c != '\n')
    line += c;
  ::close(output[0]);
  // The last colon is used because the address before the port may hold others: a line ending in
  // ":41234" gives port 41234.
  const auto colon = line.rfind(':');
  if (colon == std::string::npos)
    throw std::runtime_error("the daemon did not say where it listens: " + line);
  daemon.port = std::stoi(line.substr(colon + 1));
  return daemon;
}

// Waits until the process has ended, so the callers can delete its folder without it still writing
// there.
void stop_daemon(const Daemon &daemon) {
  ::kill(daemon.pid, SIGTERM);
  int status = 0;
  ::waitpid(daemon.pid, &status, 0);
}

// For an even count this takes the upper of the two middle values: of 4 values, the third. The
// input must not be empty, which holds because `runs` is at least 1.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Reads the kernel's count for the process and returns 0 when the status file cannot be read. The
// 8 skips "Threads:", and stoul passes over the blanks that follow.
std::size_t thread_count(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:"))
      return std::stoul(line.substr(8));
  }
  return 0;
}

// One request over a fresh connection, the whole answer returned (for making a key).
std::string exchange(const Target &target, const std::string &request) {
  // Returns whatever has arrived when the answer is whole, the peer closes or 5 s pass without
  // data. That may be empty or cut short, so the caller has to check the content.
  const int fd = connect_from(target.from, target.port, target.to);
  std::string received;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    pollfd item{fd, POLLIN, 0};
    while (!answer_complete(received) && ::poll(&item, 1, 5000) > 0) {
      const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
      if (count <= 0)
        break;
      received.append(buffer, static_cast<std::size_t>(count));
    }
  }
  ::close(fd);
  return received;
}

// 5 computers x 32 connections sending a head a byte every half second without a key; a closed
// one is opened again 250 ms later, as an attacker would.
class Dribblers {
public:
  Dribblers(int surface_side, int port) : m_thread([this, surface_side, port] { run(surface_side, port); }) {}
  ~Dribblers() {
    m_done = true;
    m_thread.join();
  }
  Dribblers(const Dribblers &) = delete;
  Dribblers &operator=(const Dribblers &) = delete;
  // Counts each successful opening, the first one of every connection included.
  [[nodiscard]] int reopened() const { return m_reopened; }

private:
  struct Member {
    std::string from;
    int fd = -1;
    std::size_t sent = 0;
    // Has two uses: with an open connection it is the time of the next byte, and with fd at -1 the
    // time of the next attempt to connect.
    Clock::time_point due;
  };

  void run(int surface_side, int port) {
    // Linux keeps the network namespace per thread, so this thread must be on the surface's side
    // before it opens its first socket.
    isoquad::daemon::testing::enter_network_namespace(surface_side);
    const std::string head = status_request(port, Net::DAEMON_ADDRESS);
    std::vector<Member> members;
    for (int computer = 0; computer < Net::CROWD_ADDRESSES; ++computer) {
      // Members begin closed and due at once, so the first pass of the loop opens them all through
      // the same code that reopens them later.
      for (int index = 0; index < 32; ++index)
        members.push_back({Net::crowd_address(computer), -1, 0, Clock::now()});
    }
    while (!m_done) {
      const auto now = Clock::now();
      for (Member &member : members) {
        if (member.fd < 0 && now >= member.due) {
          // A refused connection is expected under this load. It is tried again after 250 ms,
          // where an uncaught exception would end the whole program.
          try {
            member.fd = connect_from(member.from, port, Net::DAEMON_ADDRESS);
          } catch (const std::exception &) {
            member.due = now + 250ms;
            continue;
          }
          // `due` is left in the past, so the new connection sends its first byte in this same
          // pass.
          member.sent = 0;
          ++m_reopened;
        }
        if (member.fd >= 0 && now >= member.due && member.sent < head.size()) {
          (void)::send(member.fd, head.data() + member.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          // Moves on whether or not the send succeeded, since a broken connection shows up in the
          // recv below. Once the whole head has gone out, nothing more is sent and the connection
          // is just held.
          ++member.sent;
          member.due = now + 500ms;
        }
        if (member.fd >= 0) {
          char buffer[512];
          const ssize_t count = ::recv(member.fd, buffer, sizeof buffer, MSG_DONTWAIT);
          // 0 means the daemon closed the connection, while EAGAIN only means there is nothing to
          // read yet. Data that does arrive is read and dropped.
          if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            ::close(member.fd);
            member.fd = -1;
            member.due = now + 250ms;
          }
        }
      }
      // Sends and reads do not block here, so this pause keeps the loop from spinning. It also
      // sets the precision of the 250 ms and 500 ms steps.
      std::this_thread::sleep_for(10ms);
    }
    for (Member &member : members) {
      if (member.fd >= 0)
        ::close(member.fd);
    }
  }

  std::atomic<bool> m_done{false};
  std::atomic<int> m_reopened{0};
  // Last for the same reason as in Crowd: the thread uses both atomics as soon as it starts.
  std::thread m_thread;
};

// The network listener's part; answers the requests left unanswered.
int network_listener(int runs) {
  // One pair of namespaces serves all the runs, while the daemon, its folder and the access key
  // are made anew for each.
  Net net;
  std::vector<double> idle_p99, attack_p99, idle_median, attack_median, ratio_p99;
  std::vector<double> rest_threads, attack_threads;
  int unanswered = 0;
  std::printf("\nnetwork listener (namespaces): a keyed surface's fresh requests, 5 computers x 32 dribbling "
              "heads without a key\n");
  std::printf("run  idle median/p99 ms   attacked median/p99 ms   p99 ratio   threads at rest/attacked   "
              "reopened\n");
  for (int run = 0; run < runs; ++run) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("isoquad-bench-capacity-net-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The child process inherits the namespace of the thread that starts it, so the daemon comes
    // up on its own side of the pair.
    const Daemon daemon = inside(net.daemon_side(), [&] {
      return start_daemon(folder, {"--network", std::string(Net::DAEMON_ADDRESS) + ":8091"});
    });
    const std::string body = R"({"name":"Bench"})";
    // Keys are made only by the window, which proves itself with the secret the daemon keeps
    // beside its settings.
    std::string secret;
    std::getline(std::ifstream(folder / "window-secret"), secret);
    // Loopback is separate in each namespace, so the request to the daemon's loopback port has to
    // come from the daemon's side.
    const std::string made = inside(net.daemon_side(), [&] {
      return exchange(Target{.port = daemon.port, .to = "127.0.0.1", .from = "127.0.0.1", .headers = ""},
                      "POST /api/v1/access-keys HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(daemon.port) +
                          "\r\nOrigin: isoquad://localhost\r\nIsoquad-Window-Secret: " + secret +
                          "\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    const auto key_at = made.find("\"key\":\"");
    if (key_at == std::string::npos)
      throw std::runtime_error("no access key made: " + made);
    // 7 is the length of the text searched for. Found at 10 with the closing quote at 27, the key
    // is the 27 - 17 = 10 characters from 17 on.
    const std::string key = made.substr(key_at + 7, made.find('"', key_at + 7) - key_at - 7);
    const Target surface{.port = 8091,
                         .to = Net::DAEMON_ADDRESS,
                         .from = Net::SURFACE_ADDRESS,
                         .headers = "Authorization: Bearer " + key + "\r\n"};
    Figures idle;
    Figures attacked;
    std::size_t at_rest = 0;
    std::size_t most = 0;
    int reopened = 0;
    // sample() connects from the surface's side here. thread_count still works, because
    // /proc/<pid>/status does not depend on the network namespace.
    inside(net.surface_side(), [&] {
      for (int warm = 0; warm < 20; ++warm)
        (void)fresh_request(surface);
      idle = sample(surface);
      // Taken right after the idle requests, so "at rest" here means without the dribblers;
      // threads that served those requests may still be counted.
      at_rest = thread_count(daemon.pid);
      // Lives to the end of this lambda, so the attack is over and its thread joined before the
      // daemon is stopped.
      Dribblers dribblers(net.surface_side(), 8091);
      std::this_thread::sleep_for(3s);
      // The count is read before each request and the highest is kept; a peak between two readings
      // is missed.
      attacked = sample(surface, [&] { most = std::max(most, thread_count(daemon.pid)); });
      reopened = dribblers.reopened();
    });
    stop_daemon(daemon);
    std::filesystem::remove_all(folder);
    unanswered += idle.unanswered + attacked.unanswered;
    idle_median.push_back(idle.median);
    idle_p99.push_back(idle.p99);
    attack_median.push_back(attacked.median);
    attack_p99.push_back(attacked.p99);
    // The ratio is formed within a run, against the same daemon process, and the summary takes the
    // median of these ratios. It can therefore differ from the quotient of the two printed
    // medians.
    ratio_p99.push_back(attacked.p99 / idle.p99);
    rest_threads.push_back(static_cast<double>(at_rest));
    attack_threads.push_back(static_cast<double>(most));
    std::printf("%3d  %8.3f / %-8.3f   %8.3f / %-8.3f      %6.2f      %3zu / %-3zu                  %d\n",
                run + 1, idle.median, idle.p99, attacked.median, attacked.p99, ratio_p99.back(), at_rest,
                most, reopened);
  }
  std::printf("\nmedians of %d runs (%d keyed requests each, idle and attacked)\n", runs, SAMPLES);
  std::printf("  idle listener:      median %.3f ms, p99 %.3f ms\n", median(idle_median), median(idle_p99));
  std::printf("  under the dribble:  median %.3f ms, p99 %.3f ms\n", median(attack_median),
              median(attack_p99));
  std::printf("  attacked / idle p99: %.2f x (goal within 2 x)\n", median(ratio_p99));
  std::printf("  daemon threads: %.0f at rest, at most %.0f under the dribble\n", median(rest_threads),
              median(attack_threads));
  return unanswered;
}

// The daemon with no client: after its spare threads have ended, how often each thread woke.
void at_rest() {
  const auto folder =
      std::filesystem::temp_directory_path() / ("isoquad-bench-capacity-rest-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const Daemon daemon = start_daemon(folder);
  // Puts the daemon to work first, so that what is measured is its return to rest and not a
  // process that has yet to serve anyone.
  for (int warm = 0; warm < 20; ++warm)
    (void)fresh_request(Target{.port = daemon.port, .to = "127.0.0.1", .from = "127.0.0.1", .headers = ""});
  // Spare threads end 10 s after their last work.
  std::this_thread::sleep_for(11s);
  // Takes a snapshot of the counters, keyed by thread name and id, because several threads may
  // share a name.
  const auto switches = [&daemon] {
    std::map<std::string, long> by_thread;
    const auto tasks = std::filesystem::path("/proc") / std::to_string(daemon.pid) / "task";
    for (const auto &task : std::filesystem::directory_iterator(tasks)) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      std::ifstream status(task.path() / "status");
      std::string line;
      while (std::getline(status, line)) {
        // Matching from the start of the line leaves out "nonvoluntary_ctxt_switches:". The 24 is
        // the length of the label.
        if (line.starts_with("voluntary_ctxt_switches:"))
          by_thread[name + " " + task.path().filename().string()] = std::stol(line.substr(24));
      }
    }
    return by_thread;
  };
  const auto before = switches();
  std::this_thread::sleep_for(10s);
  const auto after = switches();
  stop_daemon(daemon);
  std::filesystem::remove_all(folder);
  long total = 0;
  std::printf("\nat rest, no client, 10 s: voluntary context switches per thread (%zu threads)\n",
              after.size());
  for (const auto &[thread, count] : after) {
    const auto found = before.find(thread);
    // The counters run from a thread's birth, so the difference is what fell within the 10 s. A
    // thread born in between counts from 0, and one that ended in between is not listed.
    const long woke = count - (found == before.end() ? 0 : found->second);
    total += woke;
    std::printf("  %-32s %ld\n", thread.c_str(), woke);
  }
  std::printf("  all threads: %ld\n", total);
}

} // namespace

// Runs the crowd part, the network part and the daemon at rest in turn. The status is 1 when any
// sampled request stayed unanswered; slow figures alone do not change it.
int main() {
  const char *runs_text = std::getenv("ISOQUAD_BENCH_RUNS");
  const int runs = runs_text != nullptr ? std::max(1, std::atoi(runs_text)) : 5;
  // 600 crowd connections and the fresh ones need more descriptors than the usual 1024.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // Raised no further than the hard limit allows. It has to happen before the first daemon starts,
  // because a child process inherits the limit and the daemon holds the other end of each crowd
  // connection.
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
  ::setrlimit(RLIMIT_NOFILE, &limit);

  std::vector<double> idle_median, idle_p99, crowd_median, crowd_p99, ratio_median, ratio_p99;
  int unanswered = 0;
  std::printf("run  idle median/p99 ms   crowd median/p99 ms   ratio median/p99   crowd polls\n");
  for (int run = 0; run < runs; ++run) {
    // The process id keeps two benchmarks running at once apart, and the folder is removed after
    // each run, so the next daemon starts without earlier settings.
    const auto folder =
        std::filesystem::temp_directory_path() / ("isoquad-bench-capacity-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const Daemon daemon = start_daemon(folder);
    // The first requests pay for the daemon's start-up; they are not counted.
    const Target target{.port = daemon.port, .to = "127.0.0.1", .from = "127.0.0.1", .headers = ""};
    for (int warm = 0; warm < 20; ++warm)
      (void)fresh_request(target);
    const Figures idle = sample(target);
    Figures crowded;
    int polls = 0;
    {
      // The block ends the crowd before the daemon stops. Its thread reopens closed connections,
      // and connect_from would throw there once nothing was listening.
      Crowd crowd(daemon.port);
      // Waits one full polling period, so that the pollers have come due before the first crowded
      // sample.
      std::this_thread::sleep_for(POLL_PERIOD);
      crowded = sample(target);
      polls = crowd.polls();
    }
    stop_daemon(daemon);
    std::filesystem::remove_all(folder);
    unanswered += idle.unanswered + crowded.unanswered;
    idle_median.push_back(idle.median);
    idle_p99.push_back(idle.p99);
    crowd_median.push_back(crowded.median);
    crowd_p99.push_back(crowded.p99);
    // Compares the two samples of one run against one daemon; the medians at the end are taken
    // over these ratios.
    ratio_median.push_back(crowded.median / idle.median);
    ratio_p99.push_back(crowded.p99 / idle.p99);
    std::printf("%3d  %8.3f / %-8.3f   %8.3f / %-8.3f   %6.2f / %-6.2f   %d\n", run + 1, idle.median,
                idle.p99, crowded.median, crowded.p99, ratio_median.back(), ratio_p99.back(), polls);
  }
  std::printf("\nmedians of %d runs (%d fresh requests each, idle and crowded)\n", runs, SAMPLES);
  std::printf("  idle daemon:           median %.3f ms, p99 %.3f ms\n", median(idle_median),
              median(idle_p99));
  std::printf("  300 polling + 300 idle: median %.3f ms, p99 %.3f ms\n", median(crowd_median),
              median(crowd_p99));
  std::printf("  crowded / idle:        median %.2f x, p99 %.2f x\n", median(ratio_median),
              median(ratio_p99));
  std::printf("  unanswered within 10 s: %d\n", unanswered);

  // Adds to the count printed just above, so the exit status covers both parts.
  unanswered += network_listener(runs);
  at_rest();
  return unanswered == 0 ? 0 : 1;
}
