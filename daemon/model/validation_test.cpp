#include "model/validation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace isoquad::daemon {
namespace {

TEST(Identifiers, UuidsAndHosts) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> uuids = {
      {"3f2b6c1e-8a4d-4f1e-9c2b-7d5e8f9a0b1c", true},
      {"3F2B6C1E-8A4D-4F1E-9C2B-7D5E8F9A0B1C", true},
      // traversal and path forms never reach a file name
      {"..", false},
      {"../library.json", false},
      {"/etc/passwd", false},
      {"3f2b6c1e-8a4d-4f1e-9c2b-7d5e8f9a0b1", false},
      {"3f2b6c1e-8a4d-4f1e-9c2b-7d5e8f9a0b1c0", false},
      {"3f2b6c1e_8a4d-4f1e-9c2b-7d5e8f9a0b1c", false},
      {"3f2b6c1e-8a4d-4f1e-9c2b-7d5e8f9a0b1g", false},
      {"", false},
  };
  for (const Case &item : uuids)
    EXPECT_EQ(is_uuid(item.text), item.valid) << item.text;

  const std::vector<Case> hosts = {
      {"192.168.1.100", true},
      {"10.0.0.1", true},
      {"atem.studio.local", true},
      {"switcher-2", true},
      {"255.255.255.255", true},
      {"256.1.1.1", false},
      {"1.2.3", false},
      {"1.2.3.4.", false},
      {"-atem", false},
      {"atem-", false},
      {"at em", false},
      {"", false},
      {"a..b", false},
      {std::string(64, 'a'), false},
      {"http://atem", false},
      {"1.2.3.4:9910", false},
  };
  for (const Case &item : hosts)
    EXPECT_EQ(is_valid_host(item.text), item.valid) << item.text;
}

TEST(SwitcherAddresses, NameTheSimulatedSwitcherOrAnAtemAndItsPort) {
  struct Case {
    std::string text;
    SwitcherKind kind;
    std::string host;
    std::optional<std::uint16_t> port;
  };
  const std::vector<Case> cases = {
      // the simulated switcher, in any case
      {"mock", SwitcherKind::Simulated, "mock", std::nullopt},
      {"MoCk", SwitcherKind::Simulated, "mock", std::nullopt},
      // an ATEM on its own port, or on the port given
      {"192.168.1.100", SwitcherKind::Atem, "192.168.1.100", std::nullopt},
      {"mock.studio.local", SwitcherKind::Atem, "mock.studio.local", std::nullopt},
      {"127.0.0.1:50123", SwitcherKind::Atem, "127.0.0.1", 50123},
      {"atem:1", SwitcherKind::Atem, "atem", 1},
      {"atem:65535", SwitcherKind::Atem, "atem", 65535},
      {"atem:09910", SwitcherKind::Atem, "atem", 9910},
  };
  for (const Case &item : cases) {
    const auto address = parse_switcher_address(item.text);
    ASSERT_TRUE(address) << item.text << ": " << address.error().message;
    EXPECT_EQ(address->kind, item.kind) << item.text;
    EXPECT_EQ(address->host, item.host) << item.text;
    EXPECT_EQ(address->port, item.port) << item.text;
  }
}

} // namespace
} // namespace isoquad::daemon
