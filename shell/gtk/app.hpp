#pragma once

namespace isoquad::shell::gtk {

/// Builds the application on GTK and WebKitGTK and runs its event loop. Returns the process's exit
/// status: 0 after `approve_quit` or the close of the last window, non-zero when start-up failed.
/// The one option is "--automation", which lets WebKitWebDriver drive the main web view.
int run(int argc, char **argv);

} // namespace isoquad::shell::gtk
