#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "shell/core/menu.hpp"

namespace isoquad::shell {

/// Replaces the whole application menu bar. The GTK layer implements it; tests use a fake.
class MenuInstaller {
public:
  virtual ~MenuInstaller() = default;
  /// Builds the platform's widgets for `menu` and installs them in place of the previous menu bar. On
  /// failure the previous menu stays and the error names the cause.
  [[nodiscard]] virtual Status install_menu(const MenuBar &menu) = 0;
};

/// What the commands and handlers of the core need from the running application.
class Application : public MenuInstaller {
public:
  /// Asks the event loop to end; the process then exits with `status`. Returns at once.
  virtual void exit(int status) = 0;
  /// Sends an event to every listener of the page without waiting; a failure is dropped silently.
  virtual void emit(std::string_view event, const nlohmann::json &payload) = 0;
};

} // namespace isoquad::shell
