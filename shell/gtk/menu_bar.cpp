/*
 * Turns the menu model into GTK widgets and reports the chosen items to the owner's callbacks.
 * install builds a complete new bar through the recursive build_item and only then removes the old
 * one, so a failed build leaves the window unchanged. Each selectable item carries either its id
 * or its predefined action as object data, and on_activate reads that data to pick the callback.
 * The bar and its accelerator group are replaced as a pair.
 */
#include "shell/gtk/menu_bar.hpp"

#include <string>

namespace isoquad::shell::gtk {

namespace {

constexpr const char *ITEM_ID_KEY = "isoquad-menu-id";
constexpr const char *PREDEFINED_KEY = "isoquad-predefined";

} // namespace

MenuBarView::MenuBarView(GtkWindow *window, GtkBox *container, MenuActions actions)
    : m_window(window), m_container(container), m_actions(std::move(actions)) {}

MenuBarView::~MenuBarView() {
  // Drops only the view's own reference; the window holds another for as long as the group is
  // attached.
  if (m_accel_group != nullptr) {
    g_object_unref(m_accel_group);
  }
}

GtkMenuShell *MenuBarView::menu_shell() const {
  return m_menu_bar != nullptr ? GTK_MENU_SHELL(m_menu_bar) : nullptr;
}

// Calls itself for the children of a submenu, so an invalid accelerator at any depth comes back
// through every level and makes install fail.
Result<GtkWidget *> MenuBarView::build_item(const MenuEntry &entry, GtkAccelGroup *accel_group) {
  if (entry.kind == MenuEntryKind::Predefined && entry.predefined == PredefinedItem::Separator) {
    return gtk_separator_menu_item_new();
  }
  GtkWidget *item = gtk_menu_item_new_with_label(entry.label.c_str());
  gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
  if (entry.kind == MenuEntryKind::Submenu) {
    GtkWidget *submenu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(submenu), accel_group);
    for (const MenuEntry &child : entry.children) {
      Result<GtkWidget *> child_item = build_item(child, accel_group);
      if (!child_item.ok()) {
        // Destroying the submenu also destroys the children already appended to it; the parent
        // item is not linked to it yet and must go separately.
        gtk_widget_destroy(submenu);
        gtk_widget_destroy(item);
        return child_item;
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(submenu), child_item.value());
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    return item;
  }
  if (!entry.accelerator.empty()) {
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(entry.accelerator.c_str(), &key, &modifiers);
    // GTK reports an accelerator it cannot parse by leaving the key at 0.
    if (key == 0) {
      gtk_widget_destroy(item);
      return Result<GtkWidget *>::failure("cannot build the menu item \"" + entry.label +
                                          "\": invalid accelerator \"" + entry.accelerator + "\"");
    }
    gtk_widget_add_accelerator(item, "activate", accel_group, key, modifiers, GTK_ACCEL_VISIBLE);
  }
  if (entry.kind == MenuEntryKind::Predefined) {
    // Stored one higher because a missing entry reads back as 0. An enumerator with value 0 is
    // stored as 1, and on_activate subtracts 1 to get 0 again.
    g_object_set_data(G_OBJECT(item), PREDEFINED_KEY,
                      GINT_TO_POINTER(static_cast<int>(entry.predefined) + 1));
  } else {
    // The item owns this copy of the id and frees it when it is destroyed, so the menu model need
    // not outlive the build.
    g_object_set_data_full(G_OBJECT(item), ITEM_ID_KEY, g_strdup(entry.id.c_str()), g_free);
  }
  // The signal keeps a bare pointer to this view, which must therefore exist for as long as its
  // items can be activated.
  g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
  return item;
}

Status MenuBarView::install(const MenuBar &menu) {
  // A fresh accelerator group per bar, so that the old bar's shortcuts leave with it.
  GtkAccelGroup *accel_group = gtk_accel_group_new();
  GtkWidget *bar = gtk_menu_bar_new();
  for (const MenuEntry &submenu : menu.submenus) {
    Result<GtkWidget *> item = build_item(submenu, accel_group);
    if (!item.ok()) {
      gtk_widget_destroy(bar);
      g_object_unref(accel_group);
      return Status::failure(item.error().message);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item.value());
  }
  if (m_menu_bar != nullptr) {
    gtk_widget_destroy(m_menu_bar);
  }
  if (m_accel_group != nullptr) {
    // The old group must leave the window before the view gives up its reference, or its shortcuts
    // would keep working beside the new ones.
    gtk_window_remove_accel_group(m_window, m_accel_group);
    g_object_unref(m_accel_group);
  }
  m_menu_bar = bar;
  m_accel_group = accel_group;
  gtk_window_add_accel_group(m_window, m_accel_group);
  gtk_box_pack_start(m_container, m_menu_bar, FALSE, FALSE, 0);
  // Packing puts the bar after the children already in the container; this moves it to the top.
  gtk_box_reorder_child(m_container, m_menu_bar, 0);
  gtk_widget_show_all(m_menu_bar);
  return Status::success();
}

void MenuBarView::on_activate(GtkMenuItem *item, gpointer self) {
  auto *view = static_cast<MenuBarView *>(self);
  // The id still belongs to the item, so a handler that needs it later must copy it.
  if (const auto *id = static_cast<const char *>(g_object_get_data(G_OBJECT(item), ITEM_ID_KEY))) {
    view->m_actions.on_item(id);
    return;
  }
  const int predefined = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), PREDEFINED_KEY));
  if (predefined > 0) {
    view->m_actions.on_predefined(static_cast<PredefinedItem>(predefined - 1));
  }
}

} // namespace isoquad::shell::gtk
