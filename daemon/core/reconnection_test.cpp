#include "core/reconnection.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace isoquad::core {
namespace {

using namespace std::chrono_literals;

TEST(RetryDelay, DoublesFromTheFirstDelayUpToTheLongest) {
  struct Row {
    std::size_t failures;
    Millis expected;
  };
  const std::vector<Row> rows{
      // the default timing: 1 s growing to 5 s
      {1, 1000ms},
      {2, 2000ms},
      {3, 4000ms},
      {4, 5000ms},
      {5, 5000ms},
      // a long outage does not overflow the doubling
      {1000, 5000ms},
      {static_cast<std::size_t>(-1), 5000ms},
  };
  for (const Row &row : rows)
    EXPECT_EQ(retry_delay(row.failures), row.expected) << row.failures << " failures";
  // a longest delay that is not a doubling of the first
  EXPECT_EQ(retry_delay(3, {300ms, 1000ms}), 1000ms);
  EXPECT_EQ(retry_delay(2, {300ms, 1000ms}), 600ms);
}

enum class Op { Named, Forgotten, Connected, Failed, TakeDue };

struct Step {
  Op op;
  int at_ms;
  // For TakeDue: its answer. For every step: the next attempt afterwards (-1: none).
  bool due;
  int next_ms;
};

struct Script {
  const char *label;
  std::vector<Step> steps;
};

class ReconnectionScript : public ::testing::TestWithParam<Script> {};

TEST_P(ReconnectionScript, DecidesEachAttempt) {
  Reconnection reconnection;
  for (std::size_t index = 0; index < GetParam().steps.size(); ++index) {
    const Step &step = GetParam().steps[index];
    const Millis now{step.at_ms};
    switch (step.op) {
    case Op::Named:
      reconnection.named();
      break;
    case Op::Forgotten:
      reconnection.forgotten();
      break;
    case Op::Connected:
      reconnection.connected();
      break;
    case Op::Failed:
      reconnection.failed(now);
      break;
    case Op::TakeDue:
      EXPECT_EQ(reconnection.take_due(now), step.due) << "step " << index;
      break;
    }
    const std::optional<Millis> expected =
        step.next_ms < 0 ? std::nullopt : std::optional<Millis>{Millis{step.next_ms}};
    EXPECT_EQ(reconnection.next_attempt(), expected) << "step " << index;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ReconnectionScript,
    ::testing::Values(
        // A switcher that stays away: each attempt (5 s of hellos) is followed by a longer wait, up to 5 s.
        Script{"refused_until_the_cap",
               {{Op::Named, 0, false, -1},
                {Op::Failed, 5000, false, 6000},
                {Op::TakeDue, 5999, false, 6000},
                {Op::TakeDue, 6000, true, -1},
                {Op::TakeDue, 6001, false, -1},
                {Op::Failed, 11000, false, 13000},
                {Op::TakeDue, 13500, true, -1},
                {Op::Failed, 18500, false, 22500},
                {Op::TakeDue, 22500, true, -1},
                {Op::Failed, 27500, false, 32500},
                {Op::TakeDue, 32500, true, -1},
                {Op::Failed, 37500, false, 42500}}},
        // A switcher that answered again: its next loss is retried after the first delay.
        Script{"connected_starts_over",
               {{Op::Named, 0, false, -1},
                {Op::Failed, 100, false, 1100},
                {Op::TakeDue, 1100, true, -1},
                {Op::Failed, 6100, false, 8100},
                {Op::TakeDue, 8100, true, -1},
                {Op::Connected, 8300, false, -1},
                {Op::TakeDue, 60000, false, -1},
                {Op::Failed, 60000, false, 61000}}},
        // Another switcher or "mock" chosen: the old one is never tried again, even when its
        // loss is reported after the choice.
        Script{"forgotten_stops_retries",
               {{Op::Named, 0, false, -1},
                {Op::Failed, 5000, false, 6000},
                {Op::Forgotten, 5500, false, -1},
                {Op::TakeDue, 6000, false, -1},
                {Op::Failed, 7000, false, -1},
                {Op::TakeDue, 20000, false, -1}}},
        // A new connect while retries wait: its own attempt runs now, and its failure waits 1 s.
        Script{"named_again_starts_over",
               {{Op::Named, 0, false, -1},
                {Op::Failed, 5000, false, 6000},
                {Op::TakeDue, 6000, true, -1},
                {Op::Failed, 11000, false, 13000},
                {Op::Named, 12000, false, -1},
                {Op::TakeDue, 13000, false, -1},
                {Op::Failed, 17000, false, 18000}}},
        // Never named: a failure leads nowhere.
        Script{"nothing_named", {{Op::Failed, 0, false, -1}, {Op::TakeDue, 100000, false, -1}}}),
    [](const auto &param_info) { return std::string(param_info.param.label); });

} // namespace
} // namespace isoquad::core
