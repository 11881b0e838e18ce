// The network listener against hostile computers, in network namespaces joined by a veth pair:
// heads dribbled without a key from five computers neither hold threads nor keep a keyed control
// surface waiting, and lock those computers out; every answer but the allow-list's comes after
// the key, which is compared as sent; event streams have slots by who holds them, and do not
// count against an address's connections.

#include "event_client.hpp"
#include "network_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace isoquad::daemon::testing {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string NETWORK_HOST = "Host: 10.213.0.1:8091\r\n";

class NetworkListener : public NetworkFixture {
protected:
  void SetUp() override { start_daemon({"--network", std::string(Net::DAEMON_ADDRESS) + ":8091"}); }

  // One request, sent exactly as given, from a computer on the surfaces' side.
  std::optional<Answer> send(const std::string &request, const std::string &from = Net::SURFACE_ADDRESS) {
    return inside(m_net.surface_side(), [&]() -> std::optional<Answer> {
      RawConnection connection(Net::DAEMON_ADDRESS, NETWORK_PORT, from);
      if (!connection.send_all(request))
        return std::nullopt;
      return connection.read_answer(5s);
    });
  }
  std::optional<Answer> get(const std::string &path, const std::string &headers,
                            const std::string &from = Net::SURFACE_ADDRESS) {
    return send("GET " + path + " HTTP/1.1\r\n" + NETWORK_HOST + headers + "Connection: close\r\n\r\n", from);
  }
};

// Five computers, 32 connections each, dribble heads without a key: a control surface with its key
// is answered at once all the while, the daemon holds no thread for them, each is closed 2 s
// after it opened, and their computers are then locked out as key guessers.
TEST_F(NetworkListener, DribbledHeadsWithoutAKeyHoldNothingAndLockTheirComputersOut) {
  const std::string key = make_key("Stream Deck");
  ASSERT_EQ(get("/api/v1/status", bearer(key))->status, 200);
  const std::size_t quiet_threads = thread_count(m_daemon->pid());

  inside(m_net.surface_side(), [&] {
    std::vector<std::unique_ptr<RawConnection>> dribbling;
    for (int computer = 0; computer < Net::CROWD_ADDRESSES; ++computer) {
      for (int index = 0; index < 32; ++index)
        dribbling.push_back(
            std::make_unique<RawConnection>(Net::DAEMON_ADDRESS, NETWORK_PORT, Net::crowd_address(computer)));
    }
    const auto opened = Clock::now();
    Dribbler dribbler(dribbling, "GET /api/v1/status HTTP/1.1\r\n" + NETWORK_HOST + "\r\n");
    std::size_t most_threads = 0;
    for (int request = 0; request < 12; ++request) {
      SCOPED_TRACE("keyed request " + std::to_string(request));
      const auto started = Clock::now();
      RawConnection surface(Net::DAEMON_ADDRESS, NETWORK_PORT, Net::SURFACE_ADDRESS);
      ASSERT_TRUE(surface.send_all("GET /api/v1/status HTTP/1.1\r\n" + NETWORK_HOST + bearer(key) + "\r\n"));
      const auto answer = surface.read_answer(5s);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 200);
      // A generous bound: a request that waits for a thread waits for a dribbler's deadline.
      EXPECT_LT(took, 500ms);
      most_threads = std::max(most_threads, thread_count(m_daemon->pid()));
      std::this_thread::sleep_for(150ms);
    }
    EXPECT_LE(most_threads, quiet_threads + 2) << "threads at rest: " << quiet_threads;
    for (std::size_t index = 0; index < dribbling.size(); ++index) {
      SCOPED_TRACE("dribbling connection " + std::to_string(index));
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(opened + 3s - Clock::now());
      ASSERT_TRUE(dribbling[index]->closed_within(std::max(left, 0ms)));
      EXPECT_EQ(dribbling[index]->received(), "") << "closed without an answer";
    }
  });
  // Closed without a key, over and over: each of those computers is locked out, the right key
  // or not, and the control surface is not.
  for (int computer = 0; computer < Net::CROWD_ADDRESSES; ++computer) {
    const auto locked = get("/api/v1/status", bearer(key), Net::crowd_address(computer));
    ASSERT_TRUE(locked) << Net::crowd_address(computer);
    EXPECT_EQ(locked->status, 429) << Net::crowd_address(computer);
    EXPECT_FALSE(header_of(*locked, "retry-after").empty());
  }
  EXPECT_EQ(get("/api/v1/status", bearer(key))->status, 200);
}

TEST_F(NetworkListener, TheKeyIsComparedAsSent) {
  const std::string key = make_key("Cue laptop");
  // Keys are base64url: "_" and "-" are the characters an escape could stand for.
  const std::size_t underscore = key.find('_');
  ASSERT_NE(underscore, std::string::npos);
  const std::string escaped = key.substr(0, underscore) + "%5F" + key.substr(underscore + 1);
  struct Case {
    const char *label;
    std::string path;
    std::string headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"the key", "/api/v1/status", bearer(key), 200},
      {"an escaped blank after Bearer", "/api/v1/status", "Authorization: Bearer%20" + key + "\r\n", 401},
      {"an escape inside the key", "/api/v1/status", bearer(escaped), 401},
      {"the key in the query", "/api/v1/status?key=" + key, "", 200},
      {"an escape in the query, decoded once", "/api/v1/status?key=" + escaped, "", 200},
      {"an escaped escape in the query",
       "/api/v1/status?key=" + key.substr(0, underscore) + "%255F" + key.substr(underscore + 1), "", 401},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.label);
    const auto answer = get(item.path, item.headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, item.status) << answer->body;
  }
}

// Without a key the only answer is the key's refusal, whatever else is wrong with the request;
// locked out, the only answer is the lock-out.
TEST_F(NetworkListener, EveryAnswerComesAfterTheKey) {
  const std::string key = make_key("Deck");
  const std::string long_path = "/api/v1/status?x=" + std::string(9000, 'a');
  struct Case {
    const char *label;
    std::string request;
    int with_key;
  };
  const std::vector<Case> cases = {
      {"a byte range that cannot be read",
       "GET /api/v1/status HTTP/1.1\r\n" + NETWORK_HOST + "Range: bytes=x\r\n", 416},
      {"a path too long", "GET " + long_path + " HTTP/1.1\r\n" + NETWORK_HOST, 414},
      {"an unknown method", "BREW /api/v1/status HTTP/1.1\r\n" + NETWORK_HOST, 400},
      {"a web page", "GET /api/v1/status HTTP/1.1\r\n" + NETWORK_HOST + "Origin: http://evil.example\r\n",
       403},
      {"a route that is not served", "GET /api/v1/settings HTTP/1.1\r\n" + NETWORK_HOST, 403},
      {"a streamed body",
       "POST /api/v1/presets/by-name/x/recall HTTP/1.1\r\n" + NETWORK_HOST + "Transfer-Encoding: chunked\r\n",
       411},
      {"a wish to be told when to send the body",
       "POST /api/v1/presets/by-name/x/recall HTTP/1.1\r\n" + NETWORK_HOST +
           "Expect: 100-continue\r\nContent-Type: application/json\r\nContent-Length: 2\r\n",
       100},
      // Whatever key such a head holds cannot be read.
      {"a head too large",
       "GET /api/v1/status HTTP/1.1\r\n" + NETWORK_HOST + "X-Filler: " + std::string(70000, 'a') + "\r\n",
       401},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.label);
    const auto without = send(item.request + "Connection: close\r\n\r\n");
    ASSERT_TRUE(without);
    EXPECT_EQ(without->status, 401) << without->body;
    const auto with = send(item.request + bearer(key) + "Connection: close\r\n\r\n");
    ASSERT_TRUE(with);
    EXPECT_EQ(with->status, item.with_key) << with->body;
  }
  // A body from a computer without a key is not waited for, nor read: the head's refusal comes at once.
  const auto started = Clock::now();
  const auto unread = send("POST /api/v1/presets/by-name/x/recall HTTP/1.1\r\n" + NETWORK_HOST +
                           "Content-Type: application/json\r\nContent-Length: 1000000\r\n\r\n");
  ASSERT_TRUE(unread);
  EXPECT_EQ(unread->status, 401) << unread->body;
  EXPECT_LT(Clock::now() - started, 1s);

  for (int attempt = 0; attempt < 10; ++attempt)
    (void)get("/api/v1/status", bearer("iqk_guess"), Net::OUTSIDER_ADDRESS);
  for (const Case &item : cases) {
    SCOPED_TRACE(std::string("locked out: ") + item.label);
    const auto locked = send(item.request + bearer(key) + "Connection: close\r\n\r\n", Net::OUTSIDER_ADDRESS);
    ASSERT_TRUE(locked) << "refused at once, before the request is read";
    EXPECT_EQ(locked->status, 429) << locked->body;
  }
}

// One key holds at most 8 streams and the network at most 64, which never take the loopback's;
// a computer holding streams still has all its room for requests.
TEST_F(NetworkListener, StreamSlotsByWhoHoldsThem) {
  std::vector<std::string> keys;
  for (int index = 0; index < 8; ++index)
    keys.push_back(make_key("Surface " + std::to_string(index)));
  inside(m_net.surface_side(), [&] {
    std::vector<std::unique_ptr<EventClient>> streams;
    for (int index = 0; index < 64; ++index) {
      const std::string &key = keys[static_cast<std::size_t>(index / 8)];
      streams.push_back(std::make_unique<EventClient>(Net::DAEMON_ADDRESS, NETWORK_PORT, Net::SURFACE_ADDRESS,
                                                      bearer(key)));
      ASSERT_EQ(streams.back()->status(), 200) << "stream " << index;
    }
    EventClient ninth(Net::DAEMON_ADDRESS, NETWORK_PORT, Net::OUTSIDER_ADDRESS, bearer(keys[0]));
    EXPECT_EQ(ninth.status(), 503);
    EXPECT_EQ(
        Json::parse(ninth.refusal())["error"],
        "8 event streams are open with this access key, the most one key may hold; close one and try again");
    // 64 streams from this one computer, and its requests are served as ever.
    RawConnection request(Net::DAEMON_ADDRESS, NETWORK_PORT, Net::SURFACE_ADDRESS);
    ASSERT_TRUE(
        request.send_all("GET /api/v1/status HTTP/1.1\r\n" + NETWORK_HOST + bearer(keys[0]) + "\r\n"));
    const auto status = request.read_answer(3s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200) << status->body;

    inside(m_net.daemon_side(), [&] {
      // The window's stream on the loopback, and a local program's.
      for (const char *from : {"127.0.0.1", "127.0.0.7"}) {
        EventClient window(m_daemon->port(), from);
        EXPECT_EQ(window.status(), 200) << from;
        EXPECT_TRUE(window.next("status", 3s)) << from;
      }
    });
  });
}

} // namespace
} // namespace isoquad::daemon::testing
