// Control surfaces on another computer, in a network namespace of their own joined to the
// daemon's by a veth pair: with a key they read the status and recall presets, without one (or
// with a revoked one) nothing; only the control routes answer; web pages, addresses outside the
// allow-list and key guessers are refused; turning network control off closes the port and the
// streams.

#include "event_client.hpp"
#include "network_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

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
    auto tool = request("127.0.0.1", m_daemon->port(), "127.0.0.1", "PUT", "/api/v1/network", "", settings);
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->status, 403) << "a program on the desktop may not open the daemon to the network";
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

} // namespace
} // namespace isoquad::daemon::testing
