#include "core/lockout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace isoquad::core {
namespace {

using namespace std::chrono_literals;
using Clock = Lockout::Clock;

TEST(Lockout, TenFailuresWithinAMinuteLockTheAddressForAMinute) {
  struct Step {
    const char *label;
    Clock::duration at;
    const char *address;
    bool fails;
    bool locked_after;
  };
  // Nine failures spread over 59 s, then the tenth locks; the lock ends a minute later.
  std::vector<Step> steps;
  for (int index = 0; index < 9; ++index)
    steps.push_back({"a failure", std::chrono::seconds(index * 7), "10.0.0.9", true, false});
  steps.push_back({"another address is not touched", 59s, "10.0.0.10", true, false});
  steps.push_back({"the tenth within the minute", 59s, "10.0.0.9", true, true});
  steps.push_back({"still locked", 118s, "10.0.0.9", false, true});
  steps.push_back({"free again a minute after", 119s, "10.0.0.9", false, false});
  steps.push_back({"its count began anew", 120s, "10.0.0.9", true, false});
  Lockout lockout({});
  const Clock::time_point start{};
  for (const Step &step : steps) {
    SCOPED_TRACE(std::string(step.label) + " at " + std::to_string((step.at / 1s)) + " s");
    if (step.fails)
      lockout.failed(step.address, start + step.at);
    EXPECT_EQ(lockout.locked_until(step.address, start + step.at).has_value(), step.locked_after);
  }
}

TEST(Lockout, FailuresOlderThanTheWindowDoNotCount) {
  Lockout lockout({});
  const Clock::time_point start{};
  for (int index = 0; index < 30; ++index)
    lockout.failed("10.0.0.9", start + std::chrono::seconds(index * 7));
  EXPECT_FALSE(lockout.locked_until("10.0.0.9", start + 210s)) << "one every 7 s is under ten a minute";
}

TEST(Lockout, RemembersABoundedNumberOfAddresses) {
  Lockout lockout({.failures = 2, .addresses = 3});
  const Clock::time_point start{};
  lockout.failed("a", start);
  lockout.failed("a", start + 1s); // locked
  lockout.failed("b", start + 2s);
  lockout.failed("c", start + 3s);
  lockout.failed("d", start + 4s); // a lock that still holds stays; the oldest other goes
  EXPECT_TRUE(lockout.locked_until("a", start + 5s));
  lockout.failed("d", start + 5s);
  EXPECT_TRUE(lockout.locked_until("d", start + 5s)) << "d's count was kept";
}

} // namespace
} // namespace isoquad::core
