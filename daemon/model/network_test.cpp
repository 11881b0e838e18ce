#include "model/network.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace isoquad::daemon {
namespace {

TEST(Network, AllowListsMatchAddressesAndNetworks) {
  const auto list = [](std::vector<std::string> texts) {
    std::vector<Network> networks;
    for (const std::string &text : texts)
      networks.push_back(*parse_network(text));
    return networks;
  };
  struct Case {
    std::vector<std::string> allow;
    const char *address;
    bool allowed;
  };
  const std::vector<Case> cases = {
      // an empty list allows everyone
      {{}, "203.0.113.9", true},
      // single addresses
      {{"10.0.0.7"}, "10.0.0.7", true},
      {{"10.0.0.7"}, "10.0.0.8", false},
      // networks, at and off byte boundaries
      {{"10.0.0.0/24"}, "10.0.0.255", true},
      {{"10.0.0.0/24"}, "10.0.1.0", false},
      {{"192.168.1.128/25"}, "192.168.1.200", true},
      {{"192.168.1.128/25"}, "192.168.1.127", false},
      {{"0.0.0.0/0"}, "8.8.8.8", true},
      // host bits given in the network are not held against an address
      {{"10.0.0.77/24"}, "10.0.0.1", true},
      // IPv6, and IPv4 clients of a listener on every IPv6 address
      {{"fd00::/8"}, "fd12:3456::1", true},
      {{"fd00::/8"}, "fe80::1", false},
      {{"10.0.0.0/8"}, "::ffff:10.1.2.3", true},
      {{"10.0.0.0/8"}, "::ffff:11.1.2.3", false},
      // families never match each other otherwise
      {{"::/0"}, "10.0.0.1", false},
      // one of several
      {{"10.0.0.7", "172.16.0.0/12"}, "172.20.1.1", true},
      // what is not an address is never allowed
      {{"10.0.0.0/8"}, "not-an-address", false},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(std::string(item.address));
    EXPECT_EQ(allowed(list(item.allow), item.address), item.allowed);
  }
}

TEST(Network, NetworksAreReadOrRefusedWithTheReason) {
  struct Case {
    const char *text;
    const char *shown; // "" when refused
    const char *error;
  };
  const std::vector<Case> cases = {
      {"10.0.0.7", "10.0.0.7/32", ""},
      {"10.0.0.0/24", "10.0.0.0/24", ""},
      {"fd00::/8", "fd00::/8", ""},
      {"10.0.0.0/33", "", "\"10.0.0.0/33\" has a prefix length that is not from 0 to 32"},
      {"fd00::/129", "", "not from 0 to 128"},
      {"10.0.0.0/", "", "prefix length"},
      {"10.0.0.0/8x", "", "prefix length"},
      {"10.0.0.256", "", "\"10.0.0.256\" is not an IPv4 or IPv6 address or network"},
      {"camera.local", "", "is not an IPv4 or IPv6 address"},
      {"", "", "is not an IPv4 or IPv6 address"},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.text);
    const auto network = parse_network(item.text);
    if (*item.shown != '\0') {
      ASSERT_TRUE(network) << network.error().message;
      EXPECT_EQ(to_text(*network), item.shown);
    } else {
      ASSERT_FALSE(network);
      EXPECT_NE(network.error().message.find(item.error), std::string::npos) << network.error().message;
    }
  }
}

TEST(Network, SettingsReadTheirDefaultsAndRefuseOscWithoutAnAllowList) {
  const auto defaults = network_settings_from_json(Json::object(), "network");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, NetworkSettings{});
  EXPECT_EQ(to_json(*defaults), Json::parse(R"({"enabled":false,"address":"0.0.0.0","port":8091,"allow":[],
                                               "osc":{"enabled":false,"port":8092}})"));
  const Json full = Json::parse(R"({"enabled":true,"address":"10.0.0.2","port":9000,"allow":["10.0.0.0/24"],
                                    "osc":{"enabled":true,"port":9001}})");
  const auto read = network_settings_from_json(full, "network");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(to_json(*read), full);

  struct Case {
    const char *json;
    const char *error;
  };
  const std::vector<Case> cases = {
      {R"({"osc":{"enabled":true}})", "network.osc can be on only with addresses in the allow-list"},
      {R"({"port":80})", "network.port must be an integer from 1024 to 65535"},
      {R"({"address":"10.0.0.0/24"})", "network.address must be an IPv4 or IPv6 address of this computer"},
      {R"({"address":"localhost"})", "network.address must be an IPv4 or IPv6 address"},
      {R"({"allow":["10.0.0.0/24",5]})", "network.allow[1] must be a string"},
      {R"({"allow":["10.0.0.0/40"]})", "network.allow[0]"},
      {R"({"allow":"10.0.0.0/24"})", "network.allow must be a list"},
      {R"({"enabled":"yes"})", "network.enabled must be"},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.json);
    const auto settings = network_settings_from_json(Json::parse(item.json), "network");
    ASSERT_FALSE(settings);
    EXPECT_NE(settings.error().message.find(item.error), std::string::npos) << settings.error().message;
  }
}

TEST(Network, AListenerOnEveryAddressIsReachedAtThisComputersOwn) {
  const std::vector<std::string> own = {"10.0.0.5", "192.168.10.5", "fd00::5"};
  struct Case {
    const char *address;
    std::vector<std::string> reachable;
  };
  const std::vector<Case> cases = {
      {"10.0.0.5", {"10.0.0.5:8091"}},
      {"fd00::5", {"[fd00::5]:8091"}},
      // every IPv4 address: not reached over IPv6
      {"0.0.0.0", {"10.0.0.5:8091", "192.168.10.5:8091"}},
      // every IPv6 address, which takes IPv4 as well; never "[::]:8091"
      {"::", {"10.0.0.5:8091", "192.168.10.5:8091", "[fd00::5]:8091"}},
      {"0:0:0:0:0:0:0:0", {"10.0.0.5:8091", "192.168.10.5:8091", "[fd00::5]:8091"}},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.address);
    EXPECT_EQ(reachable_at(item.address, 8091, own), item.reachable);
  }
  EXPECT_TRUE(reachable_at("::", 8091, {}).empty()) << "a computer with no address but loopback";
}

} // namespace
} // namespace isoquad::daemon
