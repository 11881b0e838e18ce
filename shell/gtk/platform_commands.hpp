#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "shell/core/config.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/dialogs.hpp"
#include "shell/gtk/http_client.hpp"

namespace isoquad::shell::gtk {

/// The platform's side of the bridge: dialogs, files, HTTP, the URL opener, the window and events.
/// Every call reaching `run` has passed the grant already; the commands only do their work.
class PlatformCommands {
public:
  PlatformCommands(const AppConfig &config, GtkWindow *window, Bridge &bridge,
                   std::unique_ptr<DialogAnswerer> dialogs);

  /// Runs a granted platform command and answers `reply`, now or later from the main loop.
  void run(std::string_view name, const nlohmann::json &args, ReplyHandle reply);

  /// Files and folders picked in a dialog during this run; they join the file scope.
  const std::vector<std::filesystem::path> &picked_paths() const { return m_picked_paths; }

  /// A show file the user dropped on the window counts as chosen, as if picked in the open dialog.
  void admit_dropped(std::filesystem::path path) { m_picked_paths.push_back(std::move(path)); }

  /// Where the daemon keeps its window secret; known once the start-up hook has found the data folder.
  void set_window_secret_file(std::filesystem::path path) { m_window_secret_file = std::move(path); }

private:
  void ask_dialog(DialogKind kind, const nlohmann::json &args, ReplyHandle reply);
  void fetch(const nlohmann::json &args, ReplyHandle reply);
  void open_url(const nlohmann::json &args, ReplyHandle reply);

  const AppConfig &m_config;
  GtkWindow *m_window;
  Bridge &m_bridge;
  std::unique_ptr<DialogAnswerer> m_dialogs;
  HttpClient m_http;
  std::vector<std::filesystem::path> m_picked_paths;
  std::filesystem::path m_window_secret_file;
};

} // namespace isoquad::shell::gtk
