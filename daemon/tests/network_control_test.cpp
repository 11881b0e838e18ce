// Control surfaces on another computer, in a network namespace of their own joined to the
// daemon's by a veth pair: with a key they read the status and recall presets, without one (or
// with a revoked one) nothing; only the control routes answer; web pages, addresses outside the
// allow-list and key guessers are refused; turning network control off closes the port and the
// streams. And on the daemon's own computer, only this user's window may make keys or open the
// daemon to the network: not a tool that sends the window's Origin, nor another user's process.

#include "event_client.hpp"
#include "network_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace isoquad::daemon::testing {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

const std::string APP_ORIGIN = "Origin: isoquad://localhost\r\n";

using NetworkControlTest = NetworkFixture;

TEST_F(NetworkControlTest, AKeyOpensTheControlRoutesAndNothingElse) {
  start_daemon();
  prepare({{"Two Up", 300}});
  // Off until the window turns it on; only the window may.
  EXPECT_THROW(from_surface("GET", "/api/v1/status", ""), std::runtime_error) << "nothing listens yet";
  const std::string settings =
      R"({"enabled":true,"address":"10.213.0.1","port":8091,"allow":["10.213.0.2"]})";
  inside(m_net.daemon_side(), [&] {
    // A program on the desktop may not open the daemon to the network, with the window's Origin or
    // without; the secret counts only as sent, never percent-decoded.
    std::array<char, 4> first{};
    std::snprintf(first.data(), first.size(), "%%%02x", static_cast<unsigned char>(m_secret.at(0)));
    const std::string escaped =
        APP_ORIGIN + "Isoquad-Window-Secret: " + first.data() + m_secret.substr(1) + "\r\n";
    for (const std::string &headers : {std::string(), APP_ORIGIN, escaped}) {
      auto tool =
          request("127.0.0.1", m_daemon->port(), "127.0.0.1", "PUT", "/api/v1/network", headers, settings);
      ASSERT_TRUE(tool);
      EXPECT_EQ(tool->status, 403) << headers;
      EXPECT_EQ(error_of(*tool), "network control and access keys are managed from the Isoquad window only");
    }
    const Answer turned_on = from_window("PUT", "/api/v1/network", settings);
    ASSERT_EQ(turned_on.status, 200) << turned_on.body;
    EXPECT_EQ(Json::parse(turned_on.body)["listening"]["http"], "10.213.0.1:8091");
    EXPECT_EQ(Json::parse(turned_on.body)["reachableAt"], Json::array({"http://10.213.0.1:8091"}));
  });
  const std::string key = make_key("Stream Deck");

  // With the key: the status, the list and a recall by name, which ends on the preset's layout.
  const auto status = from_surface("GET", "/api/v1/status", bearer(key));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200) << status->body;
  EXPECT_EQ(Json::parse(status->body)["connection"], "connected");
  const auto recalled = from_surface("POST", "/api/v1/presets/by-name/Two%20Up/recall", bearer(key));
  ASSERT_TRUE(recalled);
  EXPECT_EQ(recalled->status, 200) << recalled->body;
  EXPECT_TRUE(on_air_within(layout_at(300), 3s));
  EXPECT_EQ(from_surface("GET", "/api/v1/presets?key=" + key, "")->status, 200) << "the key in the query";

  struct Case {
    const char *label;
    std::string method;
    std::string path;
    std::string headers;
    int status;
    std::string error;
  };
  const std::string unauthorised = "a valid access key is needed: send it as Authorization: Bearer KEY";
  const std::vector<Case> cases = {
      {"no key", "GET", "/api/v1/status", "", 401, unauthorised},
      {"a wrong key", "GET", "/api/v1/status", bearer(key + "x"), 401, unauthorised},
      {"an editing route", "PUT", "/api/v1/presets", bearer(key), 403, "is not served to control surfaces"},
      {"capture", "POST", "/api/v1/presets/capture", bearer(key), 403, "is not served"},
      {"the keys", "GET", "/api/v1/access-keys", bearer(key), 403, "is not served"},
      {"the settings", "GET", "/api/v1/settings", bearer(key), 403, "is not served"},
      {"a web page", "GET", "/api/v1/status", bearer(key) + "Origin: http://evil.example\r\n", 403,
       "web pages"},
      {"the window's own origin", "GET", "/api/v1/status", bearer(key) + APP_ORIGIN, 403, "web pages"},
      {"the window's secret", "GET", "/api/v1/access-keys",
       bearer(key) + "Isoquad-Window-Secret: " + m_secret + "\r\n", 403, "is not served to control surfaces"},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.label);
    const auto answer = from_surface(item.method, item.path, item.headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, item.status);
    EXPECT_NE(error_of(*answer).find(item.error), std::string::npos) << answer->body;
  }

  // A computer outside the allow-list is answered before it sends anything.
  inside(m_net.surface_side(), [&] {
    RawConnection outsider(Net::DAEMON_ADDRESS, NETWORK_PORT, Net::OUTSIDER_ADDRESS);
    const auto refused = outsider.read_answer(2s);
    ASSERT_TRUE(refused) << "received: " << outsider.received();
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(error_of(*refused),
              "10.213.0.3 may not connect: it is not in the allow-list of network control");
  });

  // Revoking a key ends its stream at once and refuses it from then on.
  const std::string other = make_key("Cue laptop");
  inside(m_net.surface_side(), [&] {
    EventClient stream(Net::DAEMON_ADDRESS, NETWORK_PORT, Net::SURFACE_ADDRESS, bearer(key));
    ASSERT_EQ(stream.status(), 200);
    ASSERT_TRUE(stream.next("presets", 3s));
    EventClient kept(Net::DAEMON_ADDRESS, NETWORK_PORT, Net::SURFACE_ADDRESS, bearer(other));
    ASSERT_EQ(kept.status(), 200);
    inside(m_net.daemon_side(), [&] {
      const Answer keys = from_window("GET", "/api/v1/access-keys");
      const Json list = Json::parse(keys.body);
      ASSERT_EQ(list.size(), 2u);
      EXPECT_FALSE(list[0].contains("key")) << "a key is shown only when it is made";
      EXPECT_FALSE(list[0]["lastUsedAt"].is_null());
      EXPECT_EQ(from_window("DELETE", "/api/v1/access-keys/" + list[0]["id"].get<std::string>()).status, 204);
    });
    EXPECT_TRUE(stream.ended_within(2s));
    EXPECT_FALSE(kept.ended_within(500ms)) << "another key's stream goes on";
  });
  EXPECT_EQ(from_surface("GET", "/api/v1/status", bearer(key))->status, 401);

  // Switched off: the other key's stream ends and the port is closed.
  inside(m_net.surface_side(), [&] {
    EventClient stream(Net::DAEMON_ADDRESS, NETWORK_PORT, Net::SURFACE_ADDRESS, bearer(other));
    ASSERT_EQ(stream.status(), 200);
    inside(m_net.daemon_side(), [&] {
      EXPECT_EQ(from_window("PUT", "/api/v1/network",
                            R"({"enabled":false,"address":"10.213.0.1","port":8091,"allow":["10.213.0.2"]})")
                    .status,
                200);
    });
    EXPECT_TRUE(stream.ended_within(2s));
    EXPECT_THROW(RawConnection(Net::DAEMON_ADDRESS, NETWORK_PORT, Net::SURFACE_ADDRESS), std::runtime_error)
        << "nothing listens any more";
  });
}

TEST_F(NetworkControlTest, TheEleventhWrongKeyLocksTheAddressOut) {
  start_daemon({"--network", "10.213.0.1:8091"});
  const std::string key = make_key("Deck");
  for (int attempt = 1; attempt <= 10; ++attempt)
    EXPECT_EQ(from_surface("GET", "/api/v1/status", bearer("iqk_guess" + std::to_string(attempt)))->status,
              401)
        << "attempt " << attempt;
  const auto locked = from_surface("GET", "/api/v1/status", bearer(key));
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->status, 429) << "even the right key, for a minute";
  EXPECT_EQ(header_of(*locked, "retry-after"), "60");
  // Another computer is not locked out with it.
  EXPECT_EQ(from_surface("GET", "/api/v1/status", bearer(key), Net::OUTSIDER_ADDRESS)->status, 200);
}

// What a process of another user on this computer gets, run in a child process that has given up
// root for user and group 65534 (nobody): the error of opening each of `files`, and the answer's
// status line to each of `requests` (whole requests, sent to the daemon's loopback port). The child
// makes only system calls, as a process forked from a threaded one must.
struct OtherUser {
  std::vector<int> open_errors;
  std::vector<std::string> status_lines;
};

OtherUser as_another_user(const std::vector<std::filesystem::path> &files, int port,
                          const std::vector<std::string> &requests) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2 failed");
  sockaddr_in daemon{};
  daemon.sin_family = AF_INET;
  daemon.sin_port = htons(static_cast<std::uint16_t>(port));
  daemon.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const pid_t child = ::fork();
  if (child == 0) {
    constexpr long NOBODY = 65534;
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, NOBODY, NOBODY, NOBODY) != 0 ||
        ::syscall(SYS_setresuid, NOBODY, NOBODY, NOBODY) != 0)
      ::_exit(3);
    for (const std::filesystem::path &file : files) {
      const int fd = ::open(file.c_str(), O_RDONLY);
      const int error = fd < 0 ? errno : 0;
      if (fd >= 0)
        ::close(fd);
      [[maybe_unused]] const ssize_t written = ::write(report[1], &error, sizeof error);
    }
    for (const std::string &text : requests) {
      char answer[64] = {};
      const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
      if (::connect(sock, reinterpret_cast<const sockaddr *>(&daemon), sizeof daemon) == 0 &&
          ::write(sock, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
        pollfd item{sock, POLLIN, 0};
        if (::poll(&item, 1, 5000) == 1) {
          [[maybe_unused]] const ssize_t got = ::read(sock, answer, sizeof answer - 1);
        }
      }
      ::close(sock);
      [[maybe_unused]] const ssize_t written = ::write(report[1], answer, sizeof answer);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  std::string reported;
  char buffer[4096];
  ssize_t count = 0;
  while ((count = ::read(report[0], buffer, sizeof buffer)) > 0)
    reported.append(buffer, static_cast<std::size_t>(count));
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("the other user's process failed (status " + std::to_string(status) + ")");
  OtherUser outcome;
  std::size_t at = 0;
  for (std::size_t index = 0; index < files.size(); ++index, at += sizeof(int)) {
    int error = 0;
    std::memcpy(&error, reported.data() + at, sizeof error);
    outcome.open_errors.push_back(error);
  }
  for (std::size_t index = 0; index < requests.size(); ++index, at += 64) {
    const std::string answer(reported.data() + at);
    outcome.status_lines.push_back(answer.substr(0, answer.find('\r')));
  }
  return outcome;
}

TEST_F(NetworkControlTest, AnotherUserCannotMakeAKeyNorOpenTheDaemonToTheNetwork) {
  // The data folder as a user's often is, open for others to look into: what keeps the secret and
  // the keys this user's is the files' own modes.
  std::filesystem::permissions(m_folder.path(), std::filesystem::perms(0755));
  start_daemon();
  const std::string key_id = inside(m_net.daemon_side(), [&] {
    return Json::parse(from_window("POST", "/api/v1/access-keys", R"({"name":"Deck"})").body)["id"]
        .get<std::string>();
  });
  const std::filesystem::path secret_file = m_folder.path() / "window-secret";
  const std::filesystem::path keys_file = m_folder.path() / "network-control.json";
  for (const auto &file : {secret_file, keys_file}) {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
    EXPECT_EQ(status.st_mode & 0777, 0600u) << file;
  }

  const auto head = [&](const std::string &method, const std::string &path, const std::string &headers,
                        const std::string &body = "") {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_daemon->port()) + "\r\n" +
           headers + "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  };
  const std::string open_to_all = R"({"enabled":true,"address":"0.0.0.0","port":8091,"allow":[]})";
  const std::string guess = "Isoquad-Window-Secret: " + std::string(64, '0') + "\r\n";
  const std::vector<std::string> requests = {
      head("POST", "/api/v1/access-keys", APP_ORIGIN, R"({"name":"mine"})"),
      head("PUT", "/api/v1/network", APP_ORIGIN, open_to_all),
      head("PUT", "/api/v1/network", APP_ORIGIN + guess, open_to_all),
      head("GET", "/api/v1/access-keys", APP_ORIGIN),
      head("DELETE", "/api/v1/access-keys/" + key_id, APP_ORIGIN + guess),
      head("GET", "/api/v1/network", ""),
  };
  const OtherUser other = inside(m_net.daemon_side(), [&] {
    return as_another_user({secret_file, keys_file}, m_daemon->port(), requests);
  });
  EXPECT_EQ(other.open_errors, (std::vector<int>{EACCES, EACCES}));
  ASSERT_EQ(other.status_lines.size(), requests.size());
  for (std::size_t index = 0; index < requests.size(); ++index)
    EXPECT_EQ(other.status_lines[index], "HTTP/1.1 403 Forbidden") << requests[index];

  // Nothing changed: one key, and the daemon listens on nothing but the loopback address.
  inside(m_net.daemon_side(), [&] {
    EXPECT_EQ(Json::parse(from_window("GET", "/api/v1/access-keys").body).size(), 1u);
    EXPECT_FALSE(Json::parse(from_window("GET", "/api/v1/network").body)["enabled"].get<bool>());
  });
  EXPECT_THROW(from_surface("GET", "/api/v1/status", ""), std::runtime_error);
}

} // namespace
} // namespace isoquad::daemon::testing
