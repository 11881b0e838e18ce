// Clients that send too much, too slowly, too often or nothing at all, over raw loopback sockets:
// the daemon refuses a body it would have to hold without knowing its size, judges headers as
// sent, answers everyone else promptly while slow, idle or numerous clients hold connections,
// closes what is slow or idle, and stops at once however its clients behave. Clients that stand
// for other computers connect from other loopback addresses (all of 127/8 is this machine).

#include "daemon_process.hpp"
#include "raw_connection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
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

std::size_t resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:"))
      return std::stoul(line.substr(6)) * 1024;
  }
  throw std::runtime_error("no VmRSS for process " + std::to_string(pid));
}

// A whole library of `count` presets for PUT /api/v1/presets, each a little different.
std::string library_of(int count) {
  std::string library = R"({"presets":[)";
  for (int index = 0; index < count; ++index) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", index);
    library += std::string(index == 0 ? "" : ",") + R"({"id":")" + id + R"(","name":"Preset )" +
               std::to_string(index) + R"(","superSource":)" + layout_json(index % 50) + "}";
  }
  return library + "]}";
}

// The loopback address that stands for client `index` of a crowd spread over `addresses` computers.
std::string crowd_address(int index, int addresses, int first_host) {
  return "127.0.0." + std::to_string(first_host + index % addresses);
}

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
  ASSERT_EQ(m_daemon.client()->Get("/api/v1/status")->status, 200);
  const std::size_t quiet_threads = thread_count(m_daemon.pid());
  // 48 clients on six other computers that send a request head one byte every half second.
  constexpr int SLOW_CLIENTS = 48;
  const std::string head = "GET /api/v1/status HTTP/1.1\r\n" + host() + "\r\n";
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int index = 0; index < SLOW_CLIENTS; ++index)
    slow.push_back(std::make_unique<RawConnection>(m_daemon.port(), crowd_address(index, 6, 2)));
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
  // A slow request holds a socket, never a thread.
  EXPECT_LE(thread_count(m_daemon.pid()), quiet_threads + 2);
}

// The window's own requests come from 127.0.0.1, like any local program's: 48 local connections
// dribbling heads fill the address's room, and the window's request still makes room for itself.
TEST_F(HostileClients, TheWindowIsAnsweredWhateverLocalConnectionsDribble) {
  constexpr int SLOW_CLIENTS = 48;
  const std::string head = "GET /api/v1/status HTTP/1.1\r\n" + host() + "\r\n";
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int index = 0; index < SLOW_CLIENTS; ++index)
    slow.push_back(std::make_unique<RawConnection>(m_daemon.port()));
  Dribbler dribbler(slow, head);
  std::this_thread::sleep_for(1200ms);
  for (int request = 0; request < 3; ++request) {
    SCOPED_TRACE("request " + std::to_string(request));
    const auto started = Clock::now();
    RawConnection window(m_daemon.port());
    ASSERT_TRUE(
        window.send_all("GET /api/v1/presets HTTP/1.1\r\n" + host() + "Origin: isoquad://localhost\r\n\r\n"));
    const auto answer = window.read_answer(2s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    ASSERT_TRUE(answer) << "received: " << window.received();
    EXPECT_EQ(answer->status, 200) << answer->body;
    EXPECT_LT(took, 1000ms);
    std::this_thread::sleep_for(300ms);
  }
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

// The library would percent-decode these values and keep the first of two; the policy judges
// the bytes as sent, and which of two headers counts is not left to chance.
TEST_F(HostileClients, HeadersAreJudgedAsSent) {
  const std::string port = std::to_string(m_daemon.port());
  const std::string status = "GET /api/v1/status HTTP/1.1\r\n";
  const std::string body = R"({"name":"Sneaky","superSource":)" + layout_json() + "}";
  struct Case {
    const char *label;
    std::string request;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"Host percent-encoded", status + "Host: 127.0.0.1%3A" + port + "\r\n\r\n", 403,
       "requests must address 127.0.0.1:" + port + ", not \"127.0.0.1%3A" + port + "\""},
      {"two Hosts", status + host() + host() + "\r\n", 400, "the request has more than one Host"},
      {"a foreign Host after the right one", status + host() + "Host: evil.example\r\n\r\n", 400,
       "the request has more than one Host"},
      {"Origin percent-encoded", status + host() + "Origin: isoquad%3A%2F%2Flocalhost\r\n\r\n", 403,
       "origin \"isoquad%3A%2F%2Flocalhost\" is not allowed"},
      {"an empty Origin", status + host() + "Origin:\r\n\r\n", 403, "origin \"\" is not allowed"},
      {"an Origin of blanks", status + host() + "Origin:   \r\n\r\n", 403, "origin \"\" is not allowed"},
      {"two Origins", status + host() + "Origin: isoquad://localhost\r\nOrigin: isoquad://localhost\r\n\r\n",
       400, "the request has more than one Origin"},
      // "%32" decodes to 2, the length of the body that follows
      {"Content-Length percent-encoded",
       "PUT /api/v1/settings HTTP/1.1\r\n" + host() +
           "Content-Type: application/json\r\nContent-Length: %32\r\n\r\n{}",
       400, "Content-Length \"%32\" is not a number of bytes"},
      {"two Content-Lengths",
       "POST /api/v1/presets HTTP/1.1\r\n" + host() +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
       400, "the request has more than one Content-Length"},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.label);
    RawConnection connection(m_daemon.port());
    ASSERT_TRUE(connection.send_all(item.request));
    const auto answer = connection.read_answer(3s);
    ASSERT_TRUE(answer) << "received: " << connection.received();
    EXPECT_EQ(answer->status, item.status) << answer->body;
    EXPECT_NE(error_of(*answer).find(item.error), std::string::npos) << answer->body;
  }
  EXPECT_FALSE(std::filesystem::exists(m_folder.path() / "presets" / "library.json")) << "nothing was stored";
}

// The library builds every range asked for into one answer: 300 ranges of a 200 KB list would be
// 60 MB. No answer of the daemon is ranged: a Range is ignored and the whole answer sent once.
TEST_F(HostileClients, RangesAreIgnored) {
  const std::string library = library_of(300);
  ASSERT_EQ(m_daemon.client()->Put("/api/v1/presets", library, "application/json")->status, 200);
  const std::string whole = m_daemon.client()->Get("/api/v1/presets")->body;
  ASSERT_GT(whole.size(), 100'000u);
  const std::size_t resident_before = resident_bytes(m_daemon.pid());

  std::string many = "bytes=0-";
  for (int index = 1; index < 300; ++index)
    many += ",0-";
  for (const std::string &range : {many, std::string("bytes=0-9")}) {
    SCOPED_TRACE(range.substr(0, 20));
    RawConnection connection(m_daemon.port());
    ASSERT_TRUE(
        connection.send_all("GET /api/v1/presets HTTP/1.1\r\n" + host() + "Range: " + range + "\r\n\r\n"));
    const auto answer = connection.read_answer(10s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body.size(), whole.size());
    EXPECT_EQ(answer->body, whole);
    EXPECT_EQ(header_of(*answer, "content-range"), "");
  }
  const std::size_t resident_after = resident_bytes(m_daemon.pid());
  EXPECT_LT(resident_after, resident_before + 16 * 1024 * 1024)
      << "resident memory grew from " << resident_before << " to " << resident_after << " bytes";
}

// 300 connections that poll the status every 3 s and 300 that sit silent, from twenty other
// computers: a connection costs the daemon a socket, not a thread, and a fresh client's request
// is answered at once.
TEST_F(HostileClients, AFreshClientIsAnsweredAmongHundredsOfConnections) {
  constexpr int CROWD = 300;
  const std::string poll = "GET /api/v1/status HTTP/1.1\r\n" + host() + "\r\n";
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int index = 0; index < CROWD; ++index)
    silent.push_back(std::make_unique<RawConnection>(m_daemon.port(), crowd_address(index, 10, 10)));

  std::atomic<int> polled{0};
  std::atomic<int> unanswered{0};
  // Stopped however the test ends, so that a failed assertion does not end the process.
  struct Pollers {
    std::atomic<bool> done{false};
    std::thread thread;
    void stop() {
      done = true;
      if (thread.joinable())
        thread.join();
    }
    ~Pollers() { stop(); }
  } pollers;
  pollers.thread = std::thread([&] {
    std::vector<std::unique_ptr<RawConnection>> polling;
    std::vector<Clock::time_point> due;
    const auto start = Clock::now();
    for (int index = 0; index < CROWD; ++index) {
      polling.push_back(std::make_unique<RawConnection>(m_daemon.port(), crowd_address(index, 10, 20)));
      due.push_back(start + index * 10ms);
    }
    while (!pollers.done) {
      for (int index = 0; index < CROWD && !pollers.done; ++index) {
        if (Clock::now() < due[static_cast<std::size_t>(index)])
          continue;
        auto &connection = polling[static_cast<std::size_t>(index)];
        if (connection->closed())
          connection = std::make_unique<RawConnection>(m_daemon.port(), crowd_address(index, 10, 20));
        const auto answer = connection->send_all(poll) ? connection->read_answer(3s) : std::nullopt;
        ++(answer && answer->status == 200 ? polled : unanswered);
        due[static_cast<std::size_t>(index)] += 3s;
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  std::this_thread::sleep_for(1500ms);

  auto client = m_daemon.client();
  client->set_connection_timeout(3, 0);
  client->set_read_timeout(3, 0);
  for (int request = 0; request < 5; ++request) {
    SCOPED_TRACE("request " + std::to_string(request));
    const auto started = Clock::now();
    auto status = client->Get("/api/v1/status");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    ASSERT_TRUE(status) << httplib::to_string(status.error());
    EXPECT_EQ(status->status, 200);
    EXPECT_LT(took, 1000ms);
    std::this_thread::sleep_for(400ms);
  }
  pollers.stop();
  EXPECT_GE(polled.load(), CROWD) << "every poller was answered at least once";
  EXPECT_EQ(unanswered.load(), 0);
}

TEST_F(HostileClients, OneAddressHoldsAtMost32Connections) {
  // 32 connections from one computer whose requests have begun and stalled: a newcomer's request
  // is served, and the stalled request that began first makes room for it.
  const std::string partial = "GET /api/v1/status HTTP/1.1\r\n";
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int index = 0; index < 32; ++index) {
    stalled.push_back(std::make_unique<RawConnection>(m_daemon.port(), "127.0.0.40"));
    ASSERT_TRUE(stalled.back()->send_all(partial));
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(300ms);
  std::vector<std::unique_ptr<RawConnection>> served;
  for (int index = 0; index < 3; ++index) {
    SCOPED_TRACE("connection " + std::to_string(32 + index));
    served.push_back(std::make_unique<RawConnection>(m_daemon.port(), "127.0.0.40"));
    RawConnection &extra = *served.back();
    ASSERT_TRUE(extra.send_all("GET /api/v1/status HTTP/1.1\r\n" + host() + "\r\n"));
    const auto answer = extra.read_answer(2s);
    ASSERT_TRUE(answer) << "received: " << extra.received();
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(stalled[static_cast<std::size_t>(index)]->closed_within(1s));
    EXPECT_EQ(stalled[static_cast<std::size_t>(index)]->received(), "");
  }
  for (std::size_t index = 3; index < stalled.size(); ++index)
    EXPECT_FALSE(stalled[index]->closed_within(0ms)) << "connection " << index;
  // Another computer, and this one's own, are served as ever.
  for (const char *from : {"127.0.0.41", "127.0.0.1"}) {
    RawConnection other(m_daemon.port(), from);
    ASSERT_TRUE(other.send_all("GET /api/v1/status HTTP/1.1\r\n" + host() + "\r\n"));
    const auto answer = other.read_answer(2s);
    ASSERT_TRUE(answer) << from;
    EXPECT_EQ(answer->status, 200) << from;
  }

  // 32 silent connections from one computer: a 33rd replaces the one that has waited longest.
  std::vector<std::unique_ptr<RawConnection>> waiting;
  for (int index = 0; index < 32; ++index) {
    waiting.push_back(std::make_unique<RawConnection>(m_daemon.port(), "127.0.0.42"));
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(200ms);
  RawConnection newest(m_daemon.port(), "127.0.0.42");
  EXPECT_TRUE(waiting.front()->closed_within(1s));
  EXPECT_EQ(waiting.front()->received(), "");
  for (std::size_t index = 1; index < waiting.size(); ++index)
    EXPECT_FALSE(waiting[index]->closed_within(0ms)) << "connection " << index;
  ASSERT_TRUE(newest.send_all("GET /api/v1/status HTTP/1.1\r\n" + host() + "\r\n"));
  const auto answer = newest.read_answer(2s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

// A name is stored trimmed and never blank on every route, so a preset can always be recalled
// by the name the list shows.
TEST_F(HostileClients, NamesAreStoredTrimmedOnEveryRoute) {
  const std::string id = "3f2b6c1e-8a4d-4f1e-9c2b-7d5e8f9a0b1c";
  const auto library = [&](const std::string &name) {
    return R"({"presets":[{"id":")" + id + R"(","name":")" + name + R"(","superSource":)" + layout_json() +
           "}]}";
  };
  auto client = m_daemon.client();
  for (const char *blank : {"", "   "}) {
    SCOPED_TRACE(std::string("\"") + blank + "\"");
    auto refused = client->Put("/api/v1/presets", library(blank), "application/json");
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(body_of(refused)["error"], "presets[0].name must not be empty");
  }
  auto stored = client->Put("/api/v1/presets", library(" pad "), "application/json");
  ASSERT_EQ(stored->status, 200) << stored->body;
  EXPECT_EQ(body_of(stored)[0]["name"], "pad");
  EXPECT_EQ(body_of(client->Get("/api/v1/presets/" + id))["name"], "pad");
  auto blank_update = client->Put("/api/v1/presets/" + id,
                                  R"({"name":" ","superSource":)" + layout_json() + "}", "application/json");
  EXPECT_EQ(blank_update->status, 400);
  // Found by its trimmed name: refused only because no switcher is connected.
  auto recalled = client->Post("/api/v1/presets/by-name/pad/recall");
  EXPECT_EQ(recalled->status, 409) << recalled->body;
  EXPECT_EQ(body_of(recalled)["error"], "cannot recall: the switcher is not connected");
}

// A client that stops reading a large answer, one that never sends and one that dribbles: the
// daemon still ends within a second of being asked to.
TEST_F(HostileClients, AStopEndsEveryConnectionAtOnce) {
  // A list of 300 presets answers about 200 KB, cheaply: the daemon keeps it rendered. A library
  // of megabytes would take its route many seconds to take in under the sanitizers.
  const auto stored = m_daemon.client()->Put("/api/v1/presets", library_of(300), "application/json");
  ASSERT_TRUE(stored) << httplib::to_string(stored.error());
  ASSERT_EQ(stored->status, 200);

  // Forty lists asked for at once, 8 MB: more than the kernel's buffers hold (4 MB at most for
  // the daemon's side), so the daemon is still writing to a client that no longer reads.
  RawConnection stalled(m_daemon.port(), "127.0.0.1", 4096);
  std::string lists;
  for (int index = 0; index < 40; ++index)
    lists += "GET /api/v1/presets HTTP/1.1\r\n" + host() + "\r\n";
  ASSERT_TRUE(stalled.send_all(lists));
  RawConnection silent(m_daemon.port());
  RawConnection dribbling(m_daemon.port());
  ASSERT_TRUE(dribbling.send_all("GET /api/v1/status HTTP/1.1\r\n"));
  std::this_thread::sleep_for(1s);

  const auto started = Clock::now();
  EXPECT_EQ(m_daemon.stop(), 0);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  EXPECT_LT(took, 1500ms) << "the daemon took " << took.count() << " ms to stop";
  EXPECT_TRUE(stalled.closed_within(1s));
  // The stop cut the answers off: fewer came than were asked for.
  std::size_t answers = 0;
  for (std::size_t at = stalled.received().find("HTTP/1.1 200"); at != std::string::npos;
       at = stalled.received().find("HTTP/1.1 200", at + 1))
    ++answers;
  EXPECT_LT(answers, 40u);
}

} // namespace
} // namespace isoquad::daemon::testing
