#include "shell/gtk/page_boundary.hpp"

#include <gtk/gtk.h>

namespace isoquad::shell::gtk {
namespace {

/// The window shows its own page and nothing else, whoever starts the load: the page, a link, a drop or
/// the window. New windows are never opened.
gboolean on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto *hooks = static_cast<const PageBoundaryHooks *>(data);
  switch (type) {
  case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
    WebKitNavigationAction *action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char *uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && is_local_page_uri(uri, hooks->local_page_prefix)) {
      return FALSE;
    }
    g_debug("refused to leave the page for %s", uri != nullptr ? uri : "(no address)");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
    webkit_policy_decision_ignore(decision);
    return TRUE;
  default:
    return FALSE;
  }
}

bool from_another_program(GdkDragContext *context) { return gtk_drag_get_source_widget(context) == nullptr; }

gboolean on_drag_motion(GtkWidget *, GdkDragContext *context, gint, gint, guint time, gpointer) {
  if (!from_another_program(context)) {
    return FALSE;
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget *widget, GdkDragContext *context, guint, gpointer) {
  if (from_another_program(context)) {
    g_signal_stop_emission_by_name(widget, "drag-leave");
  }
}

gboolean on_drag_drop(GtkWidget *widget, GdkDragContext *context, gint, gint, guint time, gpointer data) {
  if (!from_another_program(context)) {
    return FALSE;
  }
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  if (g_list_find(gdk_drag_context_list_targets(context), uri_list) == nullptr) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    static_cast<const PageBoundaryHooks *>(data)->take_drop({});
    return TRUE;
  }
  gtk_drag_get_data(widget, context, uri_list, time);
  return TRUE;
}

void on_drag_data_received(GtkWidget *widget, GdkDragContext *context, gint, gint, GtkSelectionData *data,
                           guint, guint time, gpointer hooks) {
  if (!from_another_program(context)) {
    return;
  }
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<DroppedItem> items;
  if (gchar **uris = gtk_selection_data_get_uris(data); uris != nullptr) {
    for (gchar **uri = uris; *uri != nullptr; ++uri) {
      // A file on another host (file://server/...) has no local path and is refused like a web address.
      gchar *hostname = nullptr;
      gchar *path = g_filename_from_uri(*uri, &hostname, nullptr);
      if (path != nullptr && (hostname == nullptr || g_strcmp0(hostname, "localhost") == 0)) {
        items.emplace_back(std::string(path));
      } else {
        items.emplace_back(std::nullopt);
      }
      g_free(path);
      g_free(hostname);
    }
    g_strfreev(uris);
  }
  gtk_drag_finish(context, TRUE, FALSE, time);
  static_cast<const PageBoundaryHooks *>(hooks)->take_drop(items);
}

} // namespace

void guard_page_boundary(WebKitWebView *web_view, const PageBoundaryHooks *hooks) {
  auto *data = const_cast<PageBoundaryHooks *>(hooks);
  g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), data);
  // Drags from other programs are the shell's: these handlers run before the web view's own and stop
  // them, so a dropped file neither replaces the page nor reaches its script. Drags that start inside
  // the page (a text selection) stay the web view's.
  g_signal_connect(web_view, "drag-motion", G_CALLBACK(on_drag_motion), data);
  g_signal_connect(web_view, "drag-leave", G_CALLBACK(on_drag_leave), data);
  g_signal_connect(web_view, "drag-drop", G_CALLBACK(on_drag_drop), data);
  g_signal_connect(web_view, "drag-data-received", G_CALLBACK(on_drag_data_received), data);
}

} // namespace isoquad::shell::gtk
