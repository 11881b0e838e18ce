// Control surfaces on another computer, in a network namespace of their own joined to the
// daemon's by a veth pair: with a key they read the status and recall presets, without one (or
// with a revoked one) nothing; only the control routes answer; web pages, addresses outside the
// allow-list and key guessers are refused; turning network control off closes the port and the
// streams; OSC recalls by name, next and previous from allowed addresses only.

#include "daemon_process.hpp"
#include "event_client.hpp"
#include "model/records_json.hpp"
#include "network_namespaces.hpp"
#include "raw_connection.hpp"

#include <lo/lo.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace isoquad::daemon::testing {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Net = NetworkNamespaces;

constexpr int NETWORK_PORT = 8091;
constexpr int OSC_PORT = 8092;
const std::string WINDOW = "Origin: isoquad://localhost\r\n";

core::Layout layout_at(int x) {
  core::Layout boxes = super_source_from_json(Json::parse(layout_json()), "layout")->boxes;
  boxes[0].x = x;
  return boxes;
}

// One request over a raw socket, from `from` to `to`:`port`; nothing when no answer came.
std::optional<Answer> request(const std::string &to, int port, const std::string &from,
                              const std::string &method, const std::string &path,
                              const std::string &headers = "", const std::string &body = "") {
  RawConnection connection(to, port, from);
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: " + to + ":" + std::to_string(port) + "\r\n" +
                     headers + "Connection: close\r\n";
  if (!body.empty())
    text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (!connection.send_all(text + "\r\n" + body))
    return std::nullopt;
  return connection.read_answer(5s);
}

// A request from the window's page to the daemon's loopback listener; run inside the daemon's side.
Answer from_window(int port, const std::string &method, const std::string &path,
                   const std::string &body = "") {
  auto answer = request("127.0.0.1", port, "127.0.0.1", method, path, WINDOW, body);
  if (!answer)
    throw std::runtime_error("no answer to " + method + " " + path);
  return *answer;
}

std::string bearer(const std::string &key) { return "Authorization: Bearer " + key + "\r\n"; }

class NetworkControlTest : public ::testing::Test {
protected:
  Net m_net;
  TemporaryDirectory m_folder;
  std::unique_ptr<DaemonProcess> m_daemon;

  void start_daemon(const std::vector<std::string> &arguments = {}) {
    m_daemon = inside(m_net.daemon_side(), [&] {
      return std::make_unique<DaemonProcess>(m_folder.path() / "presets", m_folder.path() / "settings.json",
                                             std::map<std::string, std::string>{}, arguments);
    });
  }
  // Connects the simulated switcher and stores presets for SuperSource 0; answers their ids.
  std::vector<std::string> prepare(const std::vector<std::pair<std::string, int>> &presets) {
    return inside(m_net.daemon_side(), [&] {
      EXPECT_EQ(from_window(m_daemon->port(), "POST", "/api/v1/connection", R"({"host":"mock"})").status,
                200);
      std::vector<std::string> ids;
      for (const auto &[name, x] : presets) {
        const Answer created = from_window(m_daemon->port(), "POST", "/api/v1/presets",
                                           R"({"name":")" + name + R"(","superSource":)" +
                                               super_source_json(0, layout_at(x)).dump() + "}");
        EXPECT_EQ(created.status, 201) << created.body;
        ids.push_back(Json::parse(created.body)["id"]);
      }
      return ids;
    });
  }
  std::string make_key(const std::string &name) {
    return inside(m_net.daemon_side(), [&] {
      const Answer created =
          from_window(m_daemon->port(), "POST", "/api/v1/access-keys", R"({"name":")" + name + R"("})");
      EXPECT_EQ(created.status, 201) << created.body;
      return Json::parse(created.body)["key"].get<std::string>();
    });
  }
  core::Layout on_air() {
    return inside(m_net.daemon_side(), [&] {
      const Answer state = from_window(m_daemon->port(), "GET", "/api/v1/state");
      return super_source_from_json(Json::parse(state.body)["superSources"][0], "state")->boxes;
    });
  }
  bool on_air_within(const core::Layout &wanted, std::chrono::milliseconds limit) {
    for (const auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
      if (on_air() == wanted)
        return true;
    }
    return on_air() == wanted;
  }
  // A request of a control surface on the other computer.
  std::optional<Answer> from_surface(const std::string &method, const std::string &path,
                                     const std::string &headers,
                                     const std::string &from = Net::SURFACE_ADDRESS) {
    return inside(m_net.surface_side(),
                  [&] { return request(Net::DAEMON_ADDRESS, NETWORK_PORT, from, method, path, headers); });
  }
};

TEST_F(NetworkControlTest, AKeyOpensTheControlRoutesAndNothingElse) {
  start_daemon();
  prepare({{"Two Up", 300}});
  // Off until the window turns it on; only the window may.
  EXPECT_THROW(from_surface("GET", "/api/v1/status", ""), std::runtime_error) << "nothing listens yet";
  const std::string settings =
      R"({"enabled":true,"address":"10.213.0.1","port":8091,"allow":["10.213.0.2"]})";
  inside(m_net.daemon_side(), [&] {
    auto tool = request("127.0.0.1", m_daemon->port(), "127.0.0.1", "PUT", "/api/v1/network", "", settings);
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->status, 403) << "a program on the desktop may not open the daemon to the network";
    const Answer turned_on = from_window(m_daemon->port(), "PUT", "/api/v1/network", settings);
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
      {"the window's own origin", "GET", "/api/v1/status", bearer(key) + WINDOW, 403, "web pages"},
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
      const Answer keys = from_window(m_daemon->port(), "GET", "/api/v1/access-keys");
      const Json list = Json::parse(keys.body);
      ASSERT_EQ(list.size(), 2u);
      EXPECT_FALSE(list[0].contains("key")) << "a key is shown only when it is made";
      EXPECT_FALSE(list[0]["lastUsedAt"].is_null());
      EXPECT_EQ(
          from_window(m_daemon->port(), "DELETE", "/api/v1/access-keys/" + list[0]["id"].get<std::string>())
              .status,
          204);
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
      EXPECT_EQ(from_window(m_daemon->port(), "PUT", "/api/v1/network",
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

// OSC datagrams as a cue program sends them, from the other computer.
void send_osc(const std::string &from, const std::string &path,
              const std::function<void(lo_message)> &arguments) {
  lo_message message = lo_message_new();
  arguments(message);
  std::size_t size = 0;
  void *bytes = lo_message_serialise(message, path.c_str(), nullptr, &size);
  const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(OSC_PORT);
  ::inet_pton(AF_INET, Net::DAEMON_ADDRESS, &target.sin_addr);
  ::bind(sock, reinterpret_cast<sockaddr *>(&source), sizeof source);
  ::sendto(sock, bytes, size, 0, reinterpret_cast<sockaddr *>(&target), sizeof target);
  ::close(sock);
  std::free(bytes);
  lo_message_free(message);
}

TEST_F(NetworkControlTest, OscRecallsByNameNextAndPreviousFromAllowedAddressesOnly) {
  start_daemon({"--network", "10.213.0.1:8091", "--allow", "10.213.0.2/32", "--osc", "8092"});
  const std::vector<std::string> ids = prepare({{"C", 900}, {"B", 600}, {"A", 300}});
  // The window cannot change what the command line set for this run.
  inside(m_net.daemon_side(), [&] {
    const Answer state = from_window(m_daemon->port(), "GET", "/api/v1/network");
    EXPECT_TRUE(Json::parse(state.body)["commandLine"].get<bool>());
    EXPECT_EQ(Json::parse(state.body)["listening"]["osc"], "10.213.0.1:8092");
    EXPECT_EQ(from_window(m_daemon->port(), "PUT", "/api/v1/network", R"({"enabled":false})").status, 409);
  });

  inside(m_net.daemon_side(), [&] {
    EventClient events(m_daemon->port());
    ASSERT_EQ(events.status(), 200);
    const auto recall_of = [&](const std::function<void()> &send) -> Json {
      inside(m_net.surface_side(), send);
      const auto started = events.next("recall", 3s);
      if (!started)
        return Json(nullptr);
      const auto finished = events.next("recall", 3s);
      EXPECT_TRUE(finished && finished->data["state"] == "finished");
      return started->data;
    };
    // By name, over 250 ms instead of the stored second.
    const Json by_name = recall_of([] {
      send_osc(Net::SURFACE_ADDRESS, "/isoquad/recall/name", [](lo_message m) {
        lo_message_add_string(m, "B");
        lo_message_add_int32(m, 250);
      });
    });
    ASSERT_FALSE(by_name.is_null()) << "the recall by name did not start";
    EXPECT_EQ(by_name["presetId"], ids[1]);
    EXPECT_EQ(by_name["durationMs"], 250);
    // A new preset goes to the front, so the library reads A, B, C: after B comes C.
    const Json next = recall_of([] {
      send_osc(Net::SURFACE_ADDRESS, "/isoquad/recall/next",
               [](lo_message m) { lo_message_add_int32(m, 0); });
    });
    EXPECT_EQ(next["presetId"], ids[0]);
    const Json previous = recall_of([] {
      send_osc(Net::SURFACE_ADDRESS, "/isoquad/recall/previous",
               [](lo_message m) { lo_message_add_int32(m, 0); });
    });
    EXPECT_EQ(previous["presetId"], ids[1]);

    // Nothing from an address outside the allow-list, nor from what is not a command.
    inside(m_net.surface_side(), [] {
      send_osc(Net::OUTSIDER_ADDRESS, "/isoquad/recall/name",
               [](lo_message m) { lo_message_add_string(m, "A"); });
      send_osc(Net::SURFACE_ADDRESS, "/isoquad/fade", [](lo_message m) { lo_message_add_string(m, "A"); });
    });
    EXPECT_FALSE(events.next("recall", 1s));
  });
  EXPECT_EQ(on_air(), layout_at(600));
}

} // namespace
} // namespace isoquad::daemon::testing
