#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/core/config.hpp"
#include "shell/core/menu.hpp"

namespace isoquad::shell::gtk {

/// The platform's own action behind a predefined menu item: the About box, the web view's editing
/// commands, full screen and minimize.
void run_predefined_item(PredefinedItem item, GtkWindow *window, WebKitWebView *web_view,
                         const AppConfig &config);

} // namespace isoquad::shell::gtk
