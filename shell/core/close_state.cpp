/*
 * Answers a close request by consuming the approval: a waiting one lets it proceed, otherwise the
 * request is cancelled and an event with a null payload is emitted.
 */
#include "shell/core/close_state.hpp"

#include "shell/core/events.hpp"

namespace isoquad::shell {

CloseDecision decide_close(CloseState &close_state, Application &application) {
  if (close_state.take_approval()) {
    return CloseDecision::Proceed;
  }
  application.emit(EVENT_CLOSE_REQUESTED, nullptr);
  return CloseDecision::Cancel;
}

void approve_close(CloseState &close_state) { close_state.approve(); }

void approve_quit(Application &application) { application.exit(0); }

} // namespace isoquad::shell
