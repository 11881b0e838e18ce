/*
 * Checks the two pure judgements of the network policy with tables of cases: which method and path
 * pairs count as control routes, and which key a request presents. Each table is walked by one
 * loop whose expectation prints the case, so a failure names its row and the remaining rows still
 * run.
 */
#include "http/network_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace isoquad::daemon {
namespace {

TEST(NetworkPolicy, OnlyTheControlRoutesAreServed) {
  struct Case {
    const char *method;
    const char *path;
    bool served;
  };
  // Refused rows matter as much as served ones: they pin down that a known path with another
  // method, a trailing slash or an added segment stays outside. "by-name/a/b" is served because a
  // preset's name may hold a slash, which the pattern for ids does not allow.
  const std::vector<Case> cases = {
      // the control routes
      {"GET", "/api/v1/status", true},
      {"GET", "/api/v1/companion/status", true},
      {"GET", "/api/v1/presets", true},
      {"GET", "/api/v1/events", true},
      {"POST", "/api/v1/presets/3f2b6c1e-8a4d-4f1e-9c2b-7d5e8f9a0b1c/recall", true},
      {"POST", "/api/v1/presets/by-name/Two Up/recall", true},
      {"POST", "/api/v1/presets/by-name/a/b/recall", true},
      {"POST", "/api/v1/super-sources/0/recall/next", true},
      {"POST", "/api/v1/super-sources/1/recall/previous", true},
      // editing, settings, the connection, capture and keys
      {"POST", "/api/v1/presets", false},
      {"PUT", "/api/v1/presets", false},
      {"GET", "/api/v1/presets/3f2b6c1e-8a4d-4f1e-9c2b-7d5e8f9a0b1c", false},
      {"PUT", "/api/v1/presets/3f2b6c1e-8a4d-4f1e-9c2b-7d5e8f9a0b1c", false},
      {"DELETE", "/api/v1/presets/3f2b6c1e-8a4d-4f1e-9c2b-7d5e8f9a0b1c", false},
      {"POST", "/api/v1/presets/capture", false},
      {"GET", "/api/v1/settings", false},
      {"PUT", "/api/v1/settings", false},
      {"GET", "/api/v1/state", false},
      {"POST", "/api/v1/connection", false},
      {"POST", "/api/v1/recalls", false},
      {"GET", "/api/v1/network", false},
      {"PUT", "/api/v1/network", false},
      {"GET", "/api/v1/access-keys", false},
      {"POST", "/api/v1/access-keys", false},
      {"DELETE", "/api/v1/access-keys/3f2b6c1e-8a4d-4f1e-9c2b-7d5e8f9a0b1c", false},
      // the right path with another method, and near misses
      {"DELETE", "/api/v1/status", false},
      {"OPTIONS", "/api/v1/status", false},
      {"GET", "/api/v1/status/", false},
      {"GET", "/api/v1/statusx", false},
      {"POST", "/api/v1/presets/x/recall/more", false},
      {"GET", "/api/v1/presets/by-name/Two/recall", false},
  };
  // EXPECT and not ASSERT, so that one wrong row does not hide the others.
  for (const Case &item : cases)
    EXPECT_EQ(is_control_route(item.method, item.path), item.served) << item.method << " " << item.path;
}

TEST(NetworkPolicy, TheKeyComesFromTheHeaderOrTheQuery) {
  using Headers = std::vector<std::string>;
  struct Case {
    const char *label;
    Headers authorization;
    std::optional<std::string> query;
    std::optional<std::string> key;
  };
  // An empty optional as the key means that the request presents none. The "another scheme" row
  // carries a usable query key on purpose: it shows that an Authorization header, once present,
  // decides alone.
  const std::vector<Case> cases = {
      {"bearer", {"Bearer iqk_abc"}, std::nullopt, "iqk_abc"},
      {"scheme in any case, blanks around", {"bearer   iqk_abc "}, std::nullopt, "iqk_abc"},
      {"the header wins over the query", {"Bearer iqk_abc"}, "iqk_other", "iqk_abc"},
      {"query only", {}, "iqk_abc", "iqk_abc"},
      {"neither", {}, std::nullopt, std::nullopt},
      {"empty query", {}, "", std::nullopt},
      {"another scheme", {"Basic dXNlcjpwYXNz"}, "iqk_abc", std::nullopt},
      {"no credentials", {"Bearer"}, std::nullopt, std::nullopt},
      {"blank credentials", {"Bearer   "}, std::nullopt, std::nullopt},
      {"two headers", {"Bearer a", "Bearer b"}, std::nullopt, std::nullopt},
  };
  // Comparing optionals tells "no key" from an empty key, so a blank credential cannot pass as a
  // key of no characters.
  for (const Case &item : cases)
    EXPECT_EQ(presented_key(item.authorization, item.query), item.key) << item.label;
}

} // namespace
} // namespace isoquad::daemon
