/*
 * Plays scripted connections against Admission, with plain ids and no sockets. Small builder
 * functions make the steps; each case gets a new Admission, runs its opening steps and then its
 * own, and every admit step compares the verdict with the expected one. The opening steps are
 * checked in the same way, so a setup that already evicts or refuses fails at that point. A second
 * test pins the wording of both refusals and checks that a refused connection is not counted.
 */
#include "http/admission.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace isoquad::daemon {
namespace {

// The kind and id come first because serving(), served() and close() fill just these two by
// position and leave the rest at their defaults, which only an admit step reads.
struct Step {
  enum Kind { Admit, Serving, Served, Close } kind;
  Admission::Id id;
  std::string address = {};
  // For Admit: whether it is admitted and which connections are closed to make room.
  bool admitted = true;
  // Holds one id at most, since admit() looks for room overall only when it has evicted nothing
  // for the address.
  std::vector<Admission::Id> evicted = {};
};

Step admit(Admission::Id id, std::string address, bool admitted = true,
           std::vector<Admission::Id> evicted = {}) {
  return {Step::Admit, id, std::move(address), admitted, std::move(evicted)};
}
Step serving(Admission::Id id) { return {Step::Serving, id}; }
Step served(Admission::Id id) { return {Step::Served, id}; }
Step close(Admission::Id id) { return {Step::Close, id}; }

// Room for 4 connections in all and 2 from one address.
TEST(Admission, MakesRoomFromTheLeastProgressOrRefuses) {
  struct Case {
    const char *label;
    // The connections already open, then what happens.
    std::vector<Step> opened;
    std::vector<Step> steps;
  };
  // Full overall: four connections from four addresses, or two of them from "a".
  const std::vector<Step> four_addresses = {admit(1, "a"), admit(2, "b"), admit(3, "c"), admit(4, "d")};
  // Both limits are reached here. When 5 arrives from "a", evicting 1 leaves one connection from
  // "a" and three in all, so a single eviction is enough.
  const std::vector<Step> a_twice = {admit(1, "a"), admit(2, "a"), admit(3, "b"), admit(4, "c")};
  // Where 1 has completed a request, 3 evicts 2, which never did. Then 4 evicts 3, although 3 is
  // newer than 1, because never having completed one ranks first and age only breaks ties.
  const std::vector<Case> cases = {
      {"within both limits", {}, {admit(1, "a"), admit(2, "b"), admit(3, "a")}},
      // progress
      {"an address at its limit: the one that has gone longest without a request goes",
       {admit(1, "a"), admit(2, "a")},
       {admit(3, "a", true, {1}), admit(4, "a", true, {2})}},
      {"a connection that completed a request outranks any that never did",
       {admit(1, "a"), admit(2, "a")},
       {serving(1), served(1), admit(3, "a", true, {2}), admit(4, "a", true, {3})}},
      {"among those that completed one, the longest waiting for its next goes",
       {admit(1, "a"), admit(2, "a")},
       {serving(2), served(2), serving(1), served(1), admit(3, "a", true, {2}), admit(4, "a", true, {3})}},
      // served
      {"an address at its limit, both being served: refused",
       {admit(1, "a"), admit(2, "a")},
       {serving(1), serving(2), admit(3, "a", false)}},
      {"a connection being served stays; the other goes",
       {admit(1, "a"), admit(2, "a")},
       {serving(1), admit(3, "a", true, {2})}},
      {"another address's connection is not taken for a full address",
       {admit(1, "a"), admit(2, "a"), admit(3, "b")},
       {serving(1), serving(2), admit(4, "a", false)}},
      // all full
      {"all full, all served: refused",
       four_addresses,
       {serving(1), serving(2), serving(3), serving(4), admit(5, "e", false)}},
      {"all full: the least progress of any address makes room",
       four_addresses,
       {serving(1), served(1), serving(2), admit(5, "e", true, {3})}},
      {"a closed connection frees its room", {admit(1, "a"), admit(2, "a")}, {close(1), admit(3, "a")}},
      {"both limits at once: one eviction serves both", a_twice, {admit(5, "a", true, {1})}},
      {"both limits at once: the address's own goes, not the least progress elsewhere",
       a_twice,
       {serving(1), served(1), admit(5, "a", true, {2})}},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.label);
    Admission admission({.max_open = 4, .max_per_address = 2});
    std::vector<Step> steps = item.opened;
    steps.insert(steps.end(), item.steps.begin(), item.steps.end());
    for (const Step &step : steps) {
      switch (step.kind) {
      case Step::Admit: {
        const Admission::Verdict verdict = admission.admit(step.id, step.address);
        EXPECT_EQ(verdict.admitted, step.admitted) << "connection " << step.id;
        EXPECT_EQ(verdict.evict, step.evicted) << "connection " << step.id;
        // A refusal text must be there exactly when the connection is refused.
        EXPECT_EQ(verdict.refusal.empty(), step.admitted) << verdict.refusal;
        break;
      }
      case Step::Serving:
        admission.serving(step.id);
        break;
      case Step::Served:
        admission.served(step.id);
        break;
      case Step::Close:
        admission.close(step.id);
        break;
      }
    }
    // Holds without a close step for evicted connections, because admit() has already stopped
    // counting them.
    EXPECT_LE(admission.open(), 4u);
  }
}

TEST(Admission, RefusalsNameTheLimit) {
  Admission admission({.max_open = 3, .max_per_address = 1});
  ASSERT_TRUE(admission.admit(1, "10.0.0.7").admitted);
  // A connection that is not being served would be evicted for the newcomer, so each refusal here
  // needs the open ones marked as serving first.
  admission.serving(1);
  EXPECT_EQ(admission.admit(2, "10.0.0.7").refusal,
            "too many connections from 10.0.0.7 (1 open and busy); close one and try again");
  ASSERT_TRUE(admission.admit(3, "10.0.0.8").admitted);
  ASSERT_TRUE(admission.admit(4, "10.0.0.9").admitted);
  admission.serving(3);
  admission.serving(4);
  // This address has nothing open, so its own limit of 1 is not reached and the overall limit of 3
  // gives the refusal.
  EXPECT_EQ(admission.admit(5, "10.0.0.10").refusal,
            "too many connections (3 open and busy); try again in a moment");
  EXPECT_EQ(admission.open(), 3u);
  EXPECT_EQ(admission.open_from("10.0.0.7"), 1u);
}

} // namespace
} // namespace isoquad::daemon
