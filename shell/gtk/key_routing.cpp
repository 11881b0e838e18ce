#include "shell/gtk/key_routing.hpp"

namespace isoquad::shell::gtk {
namespace {

/// GTK would run the menu's shortcuts before the focused web view sees a key, so Ctrl+Z would both
/// undo natively and never reach the page's own key listener. Instead the page gets every key first;
/// WebKit hands back the keys the page did not handle (no preventDefault and no editing action), and
/// only those reach the shortcuts and the menu bar key.
gboolean on_key_press(GtkWidget *widget, GdkEventKey *event, gpointer data) {
  const auto *routing = static_cast<const KeyRouting *>(data);
  GtkWindow *window = GTK_WINDOW(widget);
  if (gtk_window_get_focus(window) != GTK_WIDGET(routing->web_view)) {
    return FALSE;
  }
  if (gtk_window_propagate_key_event(window, event)) {
    return TRUE;
  }
  if (gtk_window_activate_key(window, event)) {
    return TRUE;
  }
  // The menu bar key (F10) belongs to the menu bar's own handler on this window, which runs after
  // this one and keeps the key from the default handler.
  gchar *menu_bar_accelerator = nullptr;
  g_object_get(gtk_widget_get_settings(widget), "gtk-menu-bar-accel", &menu_bar_accelerator, nullptr);
  guint key = 0;
  GdkModifierType modifiers{};
  if (menu_bar_accelerator != nullptr) {
    gtk_accelerator_parse(menu_bar_accelerator, &key, &modifiers);
    g_free(menu_bar_accelerator);
  }
  const auto pressed = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  if (key != 0 && gdk_keyval_to_lower(event->keyval) == gdk_keyval_to_lower(key) && pressed == modifiers &&
      routing->menu_bar_shown()) {
    return FALSE;
  }
  // Handing a key back to the default handler would send it to the page a second time.
  return TRUE;
}

} // namespace

void route_keys_to_page_first(GtkWindow *window, const KeyRouting *routing) {
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), const_cast<KeyRouting *>(routing));
}

} // namespace isoquad::shell::gtk
