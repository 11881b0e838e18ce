// A fresh client's request to the daemon while a crowd holds connections: 300 that poll the status
// every 3 s and 300 that sit silent (reopened whenever the daemon closes them), from twenty loopback
// addresses that stand for twenty computers. The reference is the same client against the same
// daemon with no crowd, measured in the same run. A fresh client opens a connection, sends
// GET /api/v1/status and reads the whole answer; its latency runs from the connect to the last byte.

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
#include <iostream>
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

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int CROWD = 300;
constexpr int SAMPLES = 200;
constexpr auto POLL_PERIOD = 3s;

int connect_from(const std::string &from, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in source{};
  source.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("connect from " + from + ": " + std::strerror(errno));
  }
  return fd;
}

std::string status_request(int port) {
  return "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// Whether `received` holds one whole answer (the daemon's answers carry a Content-Length).
bool answer_complete(const std::string &received) {
  const auto head_end = received.find("\r\n\r\n");
  if (head_end == std::string::npos)
    return false;
  const auto length_at = received.find("Content-Length: ");
  if (length_at == std::string::npos || length_at > head_end)
    return true;
  const std::size_t length = std::stoul(received.substr(length_at + 16));
  return received.size() >= head_end + 4 + length;
}

// A fresh client's request, in milliseconds; nothing when it was not answered within 10 s.
std::optional<double> fresh_request(int port) {
  const auto started = Clock::now();
  const int fd = connect_from("127.0.0.1", port);
  const std::string request = status_request(port);
  std::optional<double> took;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    std::string received;
    char buffer[4096];
    pollfd item{fd, POLLIN, 0};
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

Figures sample(int port) {
  std::vector<double> times;
  Figures figures;
  for (int index = 0; index < SAMPLES; ++index) {
    if (auto took = fresh_request(port)) {
      times.push_back(*took);
    } else if (++figures.unanswered == 5) {
      // A daemon that starves new clients would keep the run waiting 10 s a request.
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::sort(times.begin(), times.end());
  if (times.empty()) {
    figures.median = figures.p99 = 10'000;
  } else {
    figures.median = times[times.size() / 2];
    figures.p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  }
  return figures;
}

// 300 polling and 300 silent connections, kept up by one thread until destroyed.
class Crowd {
public:
  explicit Crowd(int port) : m_port(port), m_thread([this] { run(); }) {}
  ~Crowd() {
    m_done = true;
    m_thread.join();
  }
  Crowd(const Crowd &) = delete;
  Crowd &operator=(const Crowd &) = delete;

  [[nodiscard]] int polls() const { return m_polls; }

private:
  struct Member {
    std::string from;
    bool polls = false;
    int fd = -1;
    Clock::time_point due;
    bool waiting = false;
    std::string received;
  };

  void run() {
    std::vector<Member> members;
    const auto start = Clock::now();
    for (int index = 0; index < 2 * CROWD; ++index) {
      Member member;
      member.polls = index < CROWD;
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
          member.due += POLL_PERIOD;
          member.waiting = ::send(member.fd, request.data(), request.size(), MSG_NOSIGNAL) > 0;
          member.received.clear();
        }
      }
      for (std::size_t index = 0; index < members.size(); ++index)
        items[index] = pollfd{members[index].fd, POLLIN, 0};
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
          if (member.waiting && answer_complete(member.received)) {
            member.waiting = false;
            ++m_polls;
          }
          continue;
        }
        // Closed by the daemon (a silent one after its idle time): the member comes back at once.
        ::close(member.fd);
        member.fd = connect_from(member.from, m_port);
        member.waiting = false;
      }
    }
    for (Member &member : members)
      ::close(member.fd);
  }

  const int m_port;
  std::atomic<bool> m_done{false};
  std::atomic<int> m_polls{0};
  std::thread m_thread;
};

struct Daemon {
  pid_t pid = -1;
  int port = 0;
};

Daemon start_daemon(const std::filesystem::path &folder) {
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  const std::string presets = "ISOQUAD_DATA_DIR=" + (folder / "presets").string();
  const std::string settings = "ISOQUAD_SETTINGS_PATH=" + (folder / "settings.json").string();
  std::vector<std::string> environment;
  for (char **entry = environ; *entry != nullptr; ++entry)
    environment.emplace_back(*entry);
  environment.push_back(presets);
  environment.push_back(settings);
  std::vector<char *> envp;
  for (std::string &entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  // Another build of the daemon (an earlier one, say) can be measured in its place.
  const char *other = std::getenv("ISOQUAD_BENCH_DAEMON");
  std::string binary = other != nullptr ? other : ISOQUAD_DAEMON_BINARY;
  std::string port_flag = "--port";
  std::string zero = "0";
  std::vector<char *> argv{binary.data(), port_flag.data(), zero.data(), nullptr};
  Daemon daemon;
  if (posix_spawn(&daemon.pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
    throw std::runtime_error("cannot start " + binary);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  std::string line;
  char c = 0;
  while (::read(output[0], &c, 1) == 1 && c != '\n')
    line += c;
  ::close(output[0]);
  const auto colon = line.rfind(':');
  if (colon == std::string::npos)
    throw std::runtime_error("the daemon did not say where it listens: " + line);
  daemon.port = std::stoi(line.substr(colon + 1));
  return daemon;
}

void stop_daemon(const Daemon &daemon) {
  ::kill(daemon.pid, SIGTERM);
  int status = 0;
  ::waitpid(daemon.pid, &status, 0);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

} // namespace

int main() {
  const char *runs_text = std::getenv("ISOQUAD_BENCH_RUNS");
  const int runs = runs_text != nullptr ? std::max(1, std::atoi(runs_text)) : 5;
  // 600 crowd connections and the fresh ones need more descriptors than the usual 1024.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
  ::setrlimit(RLIMIT_NOFILE, &limit);

  std::vector<double> idle_median, idle_p99, crowd_median, crowd_p99, ratio_median, ratio_p99;
  int unanswered = 0;
  std::printf("run  idle median/p99 ms   crowd median/p99 ms   ratio median/p99   crowd polls\n");
  for (int run = 0; run < runs; ++run) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("isoquad-bench-capacity-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const Daemon daemon = start_daemon(folder);
    // The first requests pay for the daemon's start-up; they are not counted.
    for (int warm = 0; warm < 20; ++warm)
      (void)fresh_request(daemon.port);
    const Figures idle = sample(daemon.port);
    Figures crowded;
    int polls = 0;
    {
      Crowd crowd(daemon.port);
      std::this_thread::sleep_for(POLL_PERIOD);
      crowded = sample(daemon.port);
      polls = crowd.polls();
    }
    stop_daemon(daemon);
    std::filesystem::remove_all(folder);
    unanswered += idle.unanswered + crowded.unanswered;
    idle_median.push_back(idle.median);
    idle_p99.push_back(idle.p99);
    crowd_median.push_back(crowded.median);
    crowd_p99.push_back(crowded.p99);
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
  return unanswered == 0 ? 0 : 1;
}
