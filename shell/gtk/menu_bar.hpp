#pragma once

#include <functional>
#include <string_view>

#include <gtk/gtk.h>

#include "common/result.hpp"
#include "shell/core/menu.hpp"

namespace isoquad::shell::gtk {

/// What choosing an item does: plain items go to the menu event handler by id, predefined items to the
/// platform's own actions.
struct MenuActions {
  std::function<void(std::string_view id)> on_item;
  std::function<void(PredefinedItem item)> on_predefined;
};

/// The window's GtkMenuBar, built from the core's menu model and replaced whole on every installation.
class MenuBarView {
public:
  /// The bar is packed at the top of `container`; the accelerators belong to `window`.
  MenuBarView(GtkWindow *window, GtkBox *container, MenuActions actions);
  MenuBarView(const MenuBarView &) = delete;
  MenuBarView &operator=(const MenuBarView &) = delete;
  ~MenuBarView();

  /// Builds widgets for `menu` and puts them in place of the previous bar, which stays when building
  /// fails.
  [[nodiscard]] Status install(const MenuBar &menu);

  /// The installed bar, or nullptr before the first installation.
  GtkMenuShell *menu_shell() const;

private:
  Result<GtkWidget *> build_item(const MenuEntry &entry, GtkAccelGroup *accel_group);
  static void on_activate(GtkMenuItem *item, gpointer self);

  GtkWindow *m_window;
  GtkBox *m_container;
  MenuActions m_actions;
  GtkWidget *m_menu_bar = nullptr;
  GtkAccelGroup *m_accel_group = nullptr;
};

} // namespace isoquad::shell::gtk
