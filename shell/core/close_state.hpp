#pragma once

#include <atomic>

#include "shell/core/application.hpp"

namespace isoquad::shell {

/// The page's approval of the next close of the main window: one atomic flag, consumed by exactly one
/// close request.
class CloseState {
public:
  void approve() { m_approved.store(true); }
  /// Reads and clears the approval in one step.
  [[nodiscard]] bool take_approval() { return m_approved.exchange(false); }
  [[nodiscard]] bool approved() const { return m_approved.load(); }

private:
  std::atomic<bool> m_approved{false};
};

enum class CloseDecision { Proceed, Cancel };

/// Decides a close request of the main window. Without an approval the close is cancelled and
/// "native-close-requested" is sent; the caller must then stop the close.
CloseDecision decide_close(CloseState &close_state, Application &application);

/// The command `approve_close`: lets the next close request pass. Closes nothing itself.
void approve_close(CloseState &close_state);

/// The command `approve_quit`: asks the application to exit with status 0.
void approve_quit(Application &application);

} // namespace isoquad::shell
