/*
 * Replays short step sequences against the close and quit functions and checks what they leave
 * behind. Each table row drives a fresh CloseState and FakeApplication and collects the decision
 * of each close request. Decisions, emitted events, exit statuses and the remaining approval are
 * then compared with the row's expectations.
 */
#include "shell/core/close_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/core/events.hpp"
#include "shell/core/test_support.hpp"

namespace isoquad::shell {
namespace {

using testing::FakeApplication;

enum class Step { CloseRequest, ApproveClose, ApproveQuit };

struct Case {
  std::string_view name;
  std::vector<Step> steps;
  // One decision per close request, in order.
  std::vector<CloseDecision> decisions;
  // One event is expected per Cancel in `decisions`; a request that proceeds emits none.
  std::size_t close_events;
  std::size_t exits;
  // The flag after the last step: still set if no close request followed an approval.
  bool approved_after;
};

TEST(CloseInterlock, ApprovalIsConsumedByExactlyOneCloseRequest) {
  using enum Step;
  using enum CloseDecision;
  const std::vector<Case> cases{
      {"close without approval", {CloseRequest}, {Cancel}, 1, 0, false},
      {"page approves, then closes",
       {CloseRequest, ApproveClose, CloseRequest},
       {Cancel, Proceed},
       1,
       0,
       false},
      {"approval long before the close", {ApproveClose, CloseRequest}, {Proceed}, 0, 0, false},
      {"two approvals count once",
       {ApproveClose, ApproveClose, CloseRequest, CloseRequest},
       {Proceed, Cancel},
       1,
       0,
       false},
      {"every unapproved click asks again",
       {CloseRequest, CloseRequest, CloseRequest},
       {Cancel, Cancel, Cancel},
       3,
       0,
       false},
      {"quit leaves the approval alone", {ApproveClose, ApproveQuit}, {}, 0, 1, true},
      {"quit after a refused close", {CloseRequest, ApproveQuit}, {Cancel}, 1, 1, false},
  };
  for (const Case &item : cases) {
    // Fresh objects for each row, so an approval left over in one row cannot let a close through
    // in the next.
    CloseState state;
    FakeApplication application;
    std::vector<CloseDecision> decisions;
    for (const Step step : item.steps) {
      switch (step) {
      case CloseRequest:
        decisions.push_back(decide_close(state, application));
        break;
      case ApproveClose:
        approve_close(state);
        break;
      case ApproveQuit:
        approve_quit(application);
        break;
      }
    }
    EXPECT_EQ(decisions, item.decisions) << item.name;
    EXPECT_EQ(application.m_events.size(), item.close_events) << item.name;
    for (const auto &[event, payload] : application.m_events) {
      EXPECT_EQ(event, EVENT_CLOSE_REQUESTED) << item.name;
      EXPECT_TRUE(payload.is_null()) << item.name;
    }
    // Checks count and status together: `exits` 1 expects {0}, and 0 expects an empty list.
    EXPECT_EQ(application.m_exits, std::vector<int>(item.exits, 0)) << item.name;
    EXPECT_EQ(state.approved(), item.approved_after) << item.name;
  }
}

} // namespace
} // namespace isoquad::shell
