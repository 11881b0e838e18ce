#include "http/admission.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace isoquad::daemon {
namespace {

struct Step {
  enum Kind { Admit, Wait, Resume, Close } kind;
  Admission::Id id;
  std::string address;
  // For Admit: whether it is admitted and which waiting connections are closed to make room.
  bool admitted = true;
  std::vector<Admission::Id> evicted = {};
};

// Room for 4 connections in all and 2 from one address.
TEST(Admission, MakesRoomFromTheLongestWaitingOrRefuses) {
  struct Case {
    const char *label;
    // The connections already open, then what happens.
    std::vector<Step> opened;
    std::vector<Step> steps;
  };
  using enum Step::Kind;
  // Full overall: four connections from four addresses, or two of them from "a".
  const std::vector<Step> four_addresses = {
      {Admit, 1, "a"}, {Admit, 2, "b"}, {Admit, 3, "c"}, {Admit, 4, "d"}};
  const std::vector<Step> a_twice = {{Admit, 1, "a"}, {Admit, 2, "a"}, {Admit, 3, "b"}, {Admit, 4, "c"}};
  const std::vector<Case> cases = {
      {"within both limits", {}, {{Admit, 1, "a"}, {Admit, 2, "b"}, {Admit, 3, "a"}}},
      {"an address at its limit, nothing waiting: refused",
       {{Admit, 1, "a"}, {Admit, 2, "a"}},
       {{Admit, 3, "a", false}}},
      {"an address at its limit replaces its own longest waiting",
       {{Admit, 1, "a"}, {Admit, 2, "a"}},
       {{Wait, 2, ""}, {Wait, 1, ""}, {Admit, 3, "a", true, {2}}}},
      {"another address's waiting connection is not taken for a full address",
       {{Admit, 1, "a"}, {Admit, 2, "a"}, {Admit, 3, "b"}},
       {{Wait, 3, ""}, {Admit, 4, "a", false}}},
      {"all full, nothing waiting: refused", four_addresses, {{Admit, 5, "e", false}}},
      {"all full: the longest waiting of any address makes room",
       four_addresses,
       {{Wait, 3, ""}, {Wait, 1, ""}, {Admit, 5, "e", true, {3}}}},
      {"a resumed connection is busy again and stays",
       four_addresses,
       {{Wait, 3, ""}, {Wait, 1, ""}, {Resume, 3, ""}, {Admit, 5, "e", true, {1}}}},
      {"waiting again starts the wait anew",
       four_addresses,
       {{Wait, 3, ""},
        {Wait, 1, ""},
        {Resume, 3, ""},
        {Wait, 3, ""},
        {Resume, 1, ""},
        {Admit, 5, "e", true, {3}}}},
      {"a closed connection frees its room",
       {{Admit, 1, "a"}, {Admit, 2, "a"}},
       {{Close, 1, ""}, {Admit, 3, "a"}}},
      {"both limits at once: one eviction serves both", a_twice, {{Wait, 1, ""}, {Admit, 5, "a", true, {1}}}},
      {"both limits at once: the address's own goes, not the longest waiting elsewhere",
       a_twice,
       {{Wait, 4, ""}, {Wait, 2, ""}, {Admit, 5, "a", true, {2}}}},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.label);
    Admission admission({.max_open = 4, .max_per_address = 2});
    std::vector<Step> steps = item.opened;
    steps.insert(steps.end(), item.steps.begin(), item.steps.end());
    for (const Step &step : steps) {
      switch (step.kind) {
      case Admit: {
        const Admission::Verdict verdict = admission.admit(step.id, step.address);
        EXPECT_EQ(verdict.admitted, step.admitted) << "connection " << step.id;
        EXPECT_EQ(verdict.evict, step.evicted) << "connection " << step.id;
        EXPECT_EQ(verdict.refusal.empty(), step.admitted) << verdict.refusal;
        break;
      }
      case Wait:
        admission.wait(step.id);
        break;
      case Resume:
        admission.resume(step.id);
        break;
      case Close:
        admission.close(step.id);
        break;
      }
    }
    EXPECT_LE(admission.open(), 4u);
  }
}

TEST(Admission, RefusalsNameTheLimit) {
  Admission admission({.max_open = 3, .max_per_address = 1});
  ASSERT_TRUE(admission.admit(1, "10.0.0.7").admitted);
  EXPECT_EQ(admission.admit(2, "10.0.0.7").refusal,
            "too many connections from 10.0.0.7 (1 open and busy); close one and try again");
  ASSERT_TRUE(admission.admit(3, "10.0.0.8").admitted);
  ASSERT_TRUE(admission.admit(4, "10.0.0.9").admitted);
  EXPECT_EQ(admission.admit(5, "10.0.0.10").refusal,
            "too many connections (3 open and busy); try again in a moment");
  EXPECT_EQ(admission.open(), 3u);
  EXPECT_EQ(admission.open_from("10.0.0.7"), 1u);
}

} // namespace
} // namespace isoquad::daemon
