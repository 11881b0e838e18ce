// Clients that send too much, too slowly or nothing at all, over raw loopback sockets: the daemon
// refuses a body it would have to hold without knowing its size, answers everyone else promptly
// while slow clients hold connections, and closes what is slow or idle.

#include "daemon_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace isoquad::daemon::testing {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The daemon's limits, as its clients see them.
constexpr std::size_t BODY_LIMIT = 8 * 1024 * 1024;
constexpr auto REQUEST_TIME = 5s;
constexpr auto IDLE_TIME = 5s;

struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers; // names in lower case
  std::string body;
};

// A client socket that sends exactly the bytes it is given and parses the answers itself.
class RawConnection {
public:
  explicit RawConnection(int port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
      throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
  }
  ~RawConnection() { ::close(m_fd); }
  RawConnection(const RawConnection &) = delete;
  RawConnection &operator=(const RawConnection &) = delete;

  [[nodiscard]] int fd() const { return m_fd; }

  /// False once the daemon has closed the connection.
  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0)
        return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  /// The next whole answer, or nothing when none came within `limit` or the connection closed.
  std::optional<Answer> read_answer(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (auto answer = take_answer())
        return answer;
      if (!receive_until(deadline))
        return std::nullopt;
    }
  }

  /// Whether the daemon closes the connection within `limit`; what it still sends is kept.
  bool closed_within(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (receive_until(deadline)) {
    }
    return m_closed;
  }

  [[nodiscard]] const std::string &received() const { return m_received; }

private:
  // Receives once; false on timeout or when the connection is closed.
  bool receive_until(Clock::time_point deadline) {
    if (m_closed)
      return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd item{m_fd, POLLIN, 0};
    if (::poll(&item, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0)
      return false;
    char buffer[65536];
    const ssize_t count = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (count <= 0) {
      m_closed = true;
      return false;
    }
    m_received.append(buffer, static_cast<std::size_t>(count));
    m_pending.append(buffer, static_cast<std::size_t>(count));
    return true;
  }

  std::optional<Answer> take_answer() {
    const auto head_end = m_pending.find("\r\n\r\n");
    if (head_end == std::string::npos)
      return std::nullopt;
    Answer answer;
    std::istringstream head(m_pending.substr(0, head_end));
    std::string line;
    std::getline(head, line);
    answer.status = std::stoi(line.substr(line.find(' ') + 1, 3));
    while (std::getline(head, line)) {
      const auto colon = line.find(':');
      if (colon == std::string::npos)
        continue;
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      value.erase(value.find_last_not_of("\r ") + 1);
      answer.headers[name] = value;
    }
    const std::size_t length =
        answer.headers.contains("content-length") ? std::stoul(answer.headers["content-length"]) : 0;
    if (m_pending.size() < head_end + 4 + length)
      return std::nullopt;
    answer.body = m_pending.substr(head_end + 4, length);
    m_pending.erase(0, head_end + 4 + length);
    return answer;
  }

  int m_fd;
  std::string m_pending;
  std::string m_received;
  bool m_closed = false;
};

std::size_t resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:"))
      return std::stoul(line.substr(6)) * 1024;
  }
  throw std::runtime_error("no VmRSS for process " + std::to_string(pid));
}

std::string header_of(const Answer &answer, const std::string &name) {
  const auto found = answer.headers.find(name);
  return found == answer.headers.end() ? "" : found->second;
}

std::string error_of(const Answer &answer) {
  const Json body = Json::parse(answer.body, nullptr, false);
  return body.is_object() && body.contains("error") && body["error"].is_string()
             ? body["error"].get<std::string>()
             : "(not an error answer)";
}

// Sends the next byte of `bytes` to every connection every half second, until destroyed.
class Dribbler {
public:
  Dribbler(std::vector<std::unique_ptr<RawConnection>> &connections, std::string bytes)
      : m_thread([this, &connections, bytes = std::move(bytes)] {
          for (std::size_t sent = 0; sent < bytes.size() && !m_done; ++sent) {
            for (auto &connection : connections)
              connection->send_all(bytes.substr(sent, 1));
            for (int step = 0; step < 10 && !m_done; ++step)
              std::this_thread::sleep_for(50ms);
          }
        }) {}
  ~Dribbler() {
    m_done = true;
    m_thread.join();
  }
  Dribbler(const Dribbler &) = delete;
  Dribbler &operator=(const Dribbler &) = delete;

private:
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

class HostileClients : public ::testing::Test {
protected:
  TemporaryDirectory m_folder;
  DaemonProcess m_daemon{m_folder.path() / "presets", m_folder.path() / "settings.json"};

  [[nodiscard]] std::string host() const {
    return "Host: 127.0.0.1:" + std::to_string(m_daemon.port()) + "\r\n";
  }
  [[nodiscard]] std::string library_file() const {
    return file_text(m_folder.path() / "presets" / "library.json");
  }
};

TEST_F(HostileClients, AStreamedBodyIsRefusedBeforeAnyOfItIsRead) {
  // Warm the daemon up, so that what a first request allocates is not counted below.
  ASSERT_EQ(m_daemon.client()->Get("/api/v1/presets")->status, 200);
  const std::size_t resident_before = resident_bytes(m_daemon.pid());

  RawConnection connection(m_daemon.port());
  ASSERT_TRUE(connection.send_all("PUT /api/v1/presets HTTP/1.1\r\n" + host() +
                                  "Origin: isoquad://localhost\r\nContent-Type: application/json\r\n"
                                  "Transfer-Encoding: chunked\r\n\r\n"));
  // Chunks without end, until the daemon answers or closes; at most 64 MiB.
  const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  std::size_t sent = 0;
  const auto give_up = Clock::now() + 20s;
  while (sent < 64 * 1024 * 1024 && Clock::now() < give_up) {
    pollfd item{connection.fd(), POLLIN | POLLOUT, 0};
    ASSERT_GE(::poll(&item, 1, 1000), 0);
    if ((item.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
      break;
    if ((item.revents & POLLOUT) != 0) {
      const ssize_t count = ::send(connection.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (count < 0 && errno != EAGAIN)
        break;
      sent += static_cast<std::size_t>(std::max<ssize_t>(count, 0));
    }
  }
  const auto answer = connection.read_answer(5s);
  ASSERT_TRUE(answer) << "no answer after " << sent << " bytes of body";
  EXPECT_EQ(answer->status, 411);
  EXPECT_NE(error_of(*answer).find("Transfer-Encoding \"chunked\" is not accepted"), std::string::npos)
      << answer->body;
  EXPECT_EQ(header_of(*answer, "access-control-allow-origin"), "isoquad://localhost")
      << "the page can read why it was refused";
  EXPECT_TRUE(connection.closed_within(5s)) << "the rest of the stream is never taken as a request";

  const std::size_t resident_after = resident_bytes(m_daemon.pid());
  EXPECT_LT(resident_after, resident_before + 16 * 1024 * 1024)
      << "resident memory grew from " << resident_before << " to " << resident_after << " bytes";
  EXPECT_FALSE(std::filesystem::exists(m_folder.path() / "presets" / "library.json"));
  EXPECT_EQ(m_daemon.client()->Get("/api/v1/status")->status, 200);
}

TEST_F(HostileClients, AnOverlongDeclaredBodyIsRefusedWithoutBeingSent) {
  const std::string length = std::to_string(BODY_LIMIT + 1);
  struct Case {
    const char *label;
    std::string extra_headers;
  };
  // curl asks before sending a large body; browsers and most tools just send it.
  for (const Case &item :
       std::vector<Case>{{"sent at once", ""}, {"asked first", "Expect: 100-continue\r\n"}}) {
    SCOPED_TRACE(item.label);
    RawConnection connection(m_daemon.port());
    ASSERT_TRUE(connection.send_all("POST /api/v1/presets HTTP/1.1\r\n" + host() +
                                    "Origin: isoquad://localhost\r\nContent-Type: application/json\r\n"
                                    "Content-Length: " +
                                    length + "\r\n" + item.extra_headers + "\r\n"));
    // Not a byte of the body is sent: the answer must come without it.
    const auto answer = connection.read_answer(3s);
    ASSERT_TRUE(answer) << "received: " << connection.received();
    EXPECT_EQ(answer->status, 413);
    EXPECT_EQ(error_of(*answer), "request body is larger than 8388608 bytes (Content-Length " + length + ")");
    EXPECT_EQ(header_of(*answer, "access-control-allow-origin"), "isoquad://localhost");
    EXPECT_TRUE(connection.closed_within(5s));
  }
}

TEST_F(HostileClients, AnOverlongHeadIsRefusedAtItsLimit) {
  // Header lines the library takes one by one, never ending: held to 64 KiB in all.
  RawConnection connection(m_daemon.port());
  ASSERT_TRUE(connection.send_all("GET /api/v1/status HTTP/1.1\r\n" + host()));
  const std::string filler = "X-Filler: " + std::string(1000, 'a') + "\r\n";
  for (int line = 0; line < 100 && connection.send_all(filler); ++line) {
  }
  const auto answer = connection.read_answer(3s);
  ASSERT_TRUE(answer) << "received: " << connection.received();
  EXPECT_EQ(answer->status, 431);
  EXPECT_EQ(error_of(*answer), "the request's line and headers are larger than 65536 bytes");
  EXPECT_TRUE(connection.closed_within(5s));
}

TEST_F(HostileClients, ARequestWithNeitherLengthNorEncodingHasNoBody) {
  auto created = m_daemon.client()->Post(
      "/api/v1/presets", R"({"name":"Button","superSource":)" + layout_json() + "}", "application/json");
  ASSERT_TRUE(created);
  const std::string id = Json::parse(created->body)["id"];

  // A control surface's button: a POST with no body and neither header. One kept-alive
  // connection then carries a request with a body and one without, each starting where the
  // previous one ended.
  RawConnection connection(m_daemon.port());
  const auto started = Clock::now();
  ASSERT_TRUE(connection.send_all("POST /api/v1/presets/" + id + "/recall HTTP/1.1\r\n" + host() + "\r\n"));
  const auto recalled = connection.read_answer(3s);
  ASSERT_TRUE(recalled) << "received: " << connection.received();
  EXPECT_LT(Clock::now() - started, 2s) << "the daemon did not wait for a body";
  EXPECT_EQ(recalled->status, 409);
  EXPECT_EQ(error_of(*recalled), "cannot recall: the switcher is not connected");

  const std::string body = R"({"name":"Second","superSource":)" + layout_json(10) + "}";
  ASSERT_TRUE(
      connection.send_all("POST /api/v1/presets HTTP/1.1\r\n" + host() +
                          "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body + "GET /api/v1/presets HTTP/1.1\r\n" + host() + "\r\n"));
  const auto second = connection.read_answer(3s);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 201) << second->body;
  const auto listed = connection.read_answer(3s);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->status, 200);
  EXPECT_EQ(Json::parse(listed->body).size(), 2u);
}

TEST_F(HostileClients, SlowClientsNeitherStarveOthersNorStayForever) {
  // 48 clients that send a request head one byte every half second.
  constexpr int SLOW_CLIENTS = 48;
  const std::string head = "GET /api/v1/status HTTP/1.1\r\n" + host() + "\r\n";
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int index = 0; index < SLOW_CLIENTS; ++index)
    slow.push_back(std::make_unique<RawConnection>(m_daemon.port()));
  const auto all_closed_by = Clock::now() + REQUEST_TIME + 3s;
  Dribbler dribbler(slow, head);
  std::this_thread::sleep_for(1200ms);

  // The page polls the status every 500 ms during a show; every poll is answered at once.
  auto client = m_daemon.client();
  client->set_read_timeout(3, 0);
  for (int poll = 0; poll < 4; ++poll) {
    SCOPED_TRACE("poll " + std::to_string(poll));
    const auto started = Clock::now();
    auto status = client->Get("/api/v1/status");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    ASSERT_TRUE(status) << httplib::to_string(status.error());
    EXPECT_EQ(status->status, 200);
    // A generous bound: a starved request waits for a slow client's deadline, seconds.
    EXPECT_LT(took, 1000ms);
    std::this_thread::sleep_for(500ms);
  }

  // However they dribble, each slow client has a few seconds for its whole request.
  for (std::size_t index = 0; index < slow.size(); ++index) {
    SCOPED_TRACE("slow client " + std::to_string(index));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(all_closed_by - Clock::now());
    ASSERT_TRUE(slow[index]->closed_within(std::max(left, 0ms)));
    EXPECT_TRUE(slow[index]->received().starts_with("HTTP/1.1 408 ")) << slow[index]->received();
    EXPECT_NE(slow[index]->received().find("the request was not complete within 5 s of its first byte"),
              std::string::npos);
  }
  EXPECT_EQ(client->Get("/api/v1/status")->status, 200);
}

TEST_F(HostileClients, AnIdleConnectionIsKeptForPollingThenClosed) {
  const std::string poll = "GET /api/v1/status HTTP/1.1\r\n" + host() + "\r\n";
  RawConnection polling(m_daemon.port());
  RawConnection silent(m_daemon.port());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(polling.send_all(poll));
    const auto answer = polling.read_answer(3s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(header_of(*answer, "keep-alive").find("timeout=5"), 0u) << header_of(*answer, "keep-alive");
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_TRUE(polling.closed_within(IDLE_TIME + 3s));
  EXPECT_TRUE(silent.closed_within(3s)) << "a connection that never sent a request is closed too";
  EXPECT_EQ(silent.received(), "");
}

} // namespace
} // namespace isoquad::daemon::testing
