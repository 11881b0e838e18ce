/*
 * Turns a chosen menu item into a direct GTK or WebKit call and keeps no state between calls.
 * Editing items go to the web view as commands, so the page's own focus and selection decide what
 * they affect. The About box and the full screen and minimize items act on the GTK window instead,
 * and a separator does nothing.
 */
#include "shell/gtk/predefined_items.hpp"

#include <string>

namespace isoquad::shell::gtk {

void run_predefined_item(PredefinedItem item, GtkWindow *window, WebKitWebView *web_view,
                         const AppConfig &config) {
  switch (item) {
  case PredefinedItem::About:
    // The temporary strings live until the call returns, and the closing nullptr ends the list of
    // property names and values.
    gtk_show_about_dialog(window, "program-name", std::string(config.product_name).c_str(), "version",
                          std::string(config.version).c_str(), "logo-icon-name", "isoquad", nullptr);
    break;
  case PredefinedItem::Undo:
    webkit_web_view_execute_editing_command(web_view, WEBKIT_EDITING_COMMAND_UNDO);
    break;
  case PredefinedItem::Redo:
    webkit_web_view_execute_editing_command(web_view, WEBKIT_EDITING_COMMAND_REDO);
    break;
  case PredefinedItem::Cut:
    webkit_web_view_execute_editing_command(web_view, WEBKIT_EDITING_COMMAND_CUT);
    break;
  case PredefinedItem::Copy:
    webkit_web_view_execute_editing_command(web_view, WEBKIT_EDITING_COMMAND_COPY);
    break;
  case PredefinedItem::Paste:
    webkit_web_view_execute_editing_command(web_view, WEBKIT_EDITING_COMMAND_PASTE);
    break;
  case PredefinedItem::SelectAll:
    webkit_web_view_execute_editing_command(web_view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
    break;
  case PredefinedItem::FullScreen: {
    // The state is asked of GDK on each call, so the toggle also follows changes made through the
    // window manager. Before the window is realized there is no GdkWindow, and full screen is
    // requested.
    GdkWindow *surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0) {
      gtk_window_unfullscreen(window);
    } else {
      gtk_window_fullscreen(window);
    }
    break;
  }
  case PredefinedItem::Minimize:
    gtk_window_iconify(window);
    break;
  case PredefinedItem::Separator:
    break;
  }
}

} // namespace isoquad::shell::gtk
