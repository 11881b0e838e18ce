#pragma once

#include <array>
#include <string>
#include <string_view>

namespace isoquad::shell {

/// The one window the application has; the shell creates it before the start-up hook runs.
struct WindowConfig {
  std::string_view label;
  std::string_view title;
  /// Logical pixels, used when the window is not maximized.
  int width = 0;
  int height = 0;
  bool maximized = false;
  /// Served from the embedded page set.
  std::string_view entry_page;
};

enum class PageSource { Embedded, DevelopmentServer };

/// The compiled-in configuration. Nothing reads a configuration file at run time, and the record never
/// changes while the application runs.
struct AppConfig {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  WindowConfig main_window;
  /// Where the window's pages come from in this build (a development build loads them from the Vite
  /// server instead of the embedded table).
  PageSource page_source = PageSource::Embedded;
  std::string_view dev_server_url;
  /// The application package's icons, in the order the package lists them.
  std::array<std::string_view, 5> icons;
  /// The one external executable; installed beside the application's own executable.
  std::string_view external_binary;
  /// The only address the page may reach through the shell's HTTP client.
  std::string update_feed_url;
  /// The only address the page may hand to the system's URL opener.
  std::string download_page_url;
};

/// The record of this build. The version and the update host come from the build system.
const AppConfig &app_config();

/// Splits the update host into the two URLs of the grant ("<base>/isoquad/latest.json" and
/// "<base>/isoquad"); a trailing "/" of the base is ignored.
std::string update_feed_url_for(std::string_view base_url);
std::string download_page_url_for(std::string_view base_url);

} // namespace isoquad::shell
