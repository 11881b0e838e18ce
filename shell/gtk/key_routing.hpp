#pragma once

// The page sees every key before the menu's shortcuts do.

#include <functional>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace isoquad::shell::gtk {

struct KeyRouting {
  WebKitWebView *web_view = nullptr;
  /// Whether the window has a menu bar, whose key (F10) is then left to it.
  std::function<bool()> menu_bar_shown;
};

/// Connects the window's key handler; `routing` must outlive the window.
void route_keys_to_page_first(GtkWindow *window, const KeyRouting *routing);

} // namespace isoquad::shell::gtk
