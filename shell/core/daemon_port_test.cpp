/*
 * Covers the pure decisions with tables of cases and the /proc search with real sockets and
 * processes. The search tests take a port chosen by the kernel, so they do not collide with a
 * running daemon. One looks for the test process itself; the other forks a child that inherits the
 * socket, then has it stopped. Both end by checking that the port has no holder left.
 */
#include "shell/core/daemon_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace isoquad::shell {
namespace {

using namespace std::chrono_literals;

// The own version is 1.0.5 throughout. A row is replaced only if the file name, the user and a
// differing version all agree; the rows left alone each break at least one of these.
TEST(DaemonPortTest, OnlyTheUsersOwnDaemonOfAnotherVersionIsReplaced) {
  struct Case {
    std::string_view name;
    std::filesystem::path executable;
    uid_t uid;
    std::optional<std::string> version;
    bool replaced;
  };
  const uid_t own = 1000;
  const std::vector<Case> cases{
      // replaced
      {"older version", "/usr/lib/isoquad/isoquad-daemon", own, "1.0.4", true},
      {"newer version", "/opt/isoquad/isoquad-daemon", own, "2.0.0", true},
      {"from before versions were reported", "/usr/lib/isoquad/isoquad-daemon", own, std::nullopt, true},
      {"its file replaced by the upgrade", "/usr/lib/isoquad/isoquad-daemon (deleted)", own, "1.0.4", true},
      // left alone
      {"the same version", "/usr/lib/isoquad/isoquad-daemon", own, "1.0.5", false},
      {"another user's daemon", "/usr/lib/isoquad/isoquad-daemon", 1001, "1.0.4", false},
      {"a web server", "/usr/sbin/nginx", own, std::nullopt, false},
      {"a program that only claims the version", "/usr/bin/node", own, "1.0.4", false},
      {"a look-alike name", "/tmp/isoquad-daemon-evil", own, std::nullopt, false},
      {"unreadable executable", "", own, std::nullopt, false},
  };
  for (const Case &item : cases) {
    // The process id is arbitrary, as the decision does not read it.
    const PortHolder holder{4242, item.executable, item.uid};
    EXPECT_EQ(should_replace_daemon(holder, own, item.version, "1.0.5"), item.replaced) << item.name;
  }
}

TEST(DaemonPortTest, TheVersionIsReadFromAStatusAnswerOnly) {
  // The Content-Length does not fit the bodies appended below. That does no harm, because the
  // parser takes everything after the blank line as the body.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 9\r\n\r\n";
  struct Case {
    std::string_view name;
    std::string response;
    std::optional<std::string> version;
  };
  const std::vector<Case> cases{
      {"a status", head + R"({"mode":"mock","connection":"connected","version":"1.0.4"})", "1.0.4"},
      {"a status without a version", head + R"({"mode":"mock","connection":"connected"})", std::nullopt},
      {"a version that is a number", head + R"({"version":104})", std::nullopt},
      {"not JSON", head + "<html>hello</html>", std::nullopt},
      {"an error status", "HTTP/1.1 404 Not Found\r\n\r\n" + std::string(R"({"version":"1.0.4"})"),
       std::nullopt},
      {"no head", R"({"version":"1.0.4"})", std::nullopt},
      {"cut off in the head", "HTTP/1.1 200 OK\r\nContent-", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const Case &item : cases) {
    EXPECT_EQ(version_from_status_response(item.response), item.version) << item.name;
  }
}

/// A listening socket on a free loopback port; -1 and port 0 when none could be made.
std::pair<int, int> listen_on_free_port() {
  const int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind lets the kernel pick a free one; getsockname then writes the
  // chosen port back into this structure.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (socket_fd < 0 || ::bind(socket_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(socket_fd, 4) != 0 ||
      ::getsockname(socket_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    return {-1, 0};
  }
  return {socket_fd, ntohs(address.sin_port)};
}

// The test process is itself the listener, so the expected pid, executable and user are known
// without starting anything.
TEST(DaemonPortTest, FindsTheProcessThatListensOnThePort) {
  const auto [socket_fd, port] = listen_on_free_port();
  ASSERT_GE(socket_fd, 0);
  const std::optional<PortHolder> holder = find_port_holder(port);
  ASSERT_TRUE(holder.has_value());
  EXPECT_EQ(holder->pid, ::getpid());
  EXPECT_EQ(holder->executable, std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_EQ(holder->uid, ::getuid());
  ::close(socket_fd);
  // A listening socket leaves no waiting state behind, so the port has no holder as soon as its
  // descriptor is closed.
  EXPECT_EQ(find_port_holder(port), std::nullopt);
}

// Runs both ways of stopping: a child that dies of SIGTERM within the grace period, and one that
// ignores it and needs SIGKILL.
TEST(DaemonPortTest, StopsTheHolderAndWaitsForThePort) {
  enum class OnTerm { Ends, Ignores };
  for (const OnTerm behaviour : {OnTerm::Ends, OnTerm::Ignores}) {
    const auto [socket_fd, port] = listen_on_free_port();
    ASSERT_GE(socket_fd, 0);
    // The child inherits the listening descriptor, so the port stays taken after the parent closes
    // its own copy.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (behaviour == OnTerm::Ignores) {
        ::signal(SIGTERM, SIG_IGN);
      }
      // The child must never leave this loop, or it would carry on running the tests as a second
      // copy of the parent.
      for (;;) {
        ::pause();
      }
    }
    ::close(socket_fd);
    // The child holds the only descriptor of the socket now.
    std::optional<PortHolder> holder;
    for (int attempt = 0; attempt < 100 && !holder; ++attempt) {
      holder = find_port_holder(port);
      // Any holder other than the child is discarded, so that stop_port_holder is never aimed at a
      // different process.
      if (holder && holder->pid != child) {
        holder.reset();
        std::this_thread::sleep_for(10ms);
      }
    }
    ASSERT_TRUE(holder.has_value());
    // The 300 ms are the time SIGTERM gets; for the ignoring child they run out in full before
    // SIGKILL follows.
    const Status stopped = stop_port_holder(*holder, port, 300ms);
    EXPECT_TRUE(stopped.ok()) << stopped.error().message;
    int status = 0;
    // Until this call the dead child is a zombie. Its sockets closed when it died, which is why
    // stop_port_holder could already report success.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    // The signal that ended the child proves which of the two steps did the work.
    EXPECT_EQ(WTERMSIG(status), behaviour == OnTerm::Ends ? SIGTERM : SIGKILL);
    EXPECT_EQ(find_port_holder(port), std::nullopt);
  }
}

} // namespace
} // namespace isoquad::shell
