/*
 * Builds the application's configuration once from compile-time values. The version and update
 * host macros are required; the host becomes the two grant URLs, while the development-server
 * macro only selects the page source.
 */
#include "shell/core/config.hpp"

#ifndef ISOQUAD_VERSION
#error "ISOQUAD_VERSION must come from the build (the project's version)"
#endif
#ifndef ISOQUAD_UPDATE_BASE_URL
#error "ISOQUAD_UPDATE_BASE_URL must come from the build"
#endif

namespace isoquad::shell {

namespace {

std::string_view without_trailing_slash(std::string_view base_url) {
  // Removes every slash at the end, so "host//" becomes "host"; the empty check ends the loop for
  // a base made of slashes alone.
  while (!base_url.empty() && base_url.back() == '/') {
    base_url.remove_suffix(1);
  }
  return base_url;
}

AppConfig make_config() {
  AppConfig config;
  config.product_name = "Isoquad";
  config.version = ISOQUAD_VERSION;
  config.identifier = "com.isoquad.desktop";
  config.main_window = WindowConfig{
      .label = "main",
      .title = "Isoquad",
      .width = 800,
      .height = 600,
      .maximized = true,
      .entry_page = "index.html",
  };
#if defined(ISOQUAD_DEV_SERVER) && ISOQUAD_DEV_SERVER
  config.page_source = PageSource::DevelopmentServer;
#else
  config.page_source = PageSource::Embedded;
#endif
  // Filled in whichever page source was chosen above.
  config.dev_server_url = "http://127.0.0.1:5173/";
  config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                  "icons/icon.ico"};
  config.external_binary = "binaries/isoquad-daemon";
  config.update_feed_url = update_feed_url_for(ISOQUAD_UPDATE_BASE_URL);
  config.download_page_url = download_page_url_for(ISOQUAD_UPDATE_BASE_URL);
  return config;
}

} // namespace

std::string update_feed_url_for(std::string_view base_url) {
  return std::string(without_trailing_slash(base_url)) + "/isoquad/latest.json";
}

std::string download_page_url_for(std::string_view base_url) {
  return std::string(without_trailing_slash(base_url)) + "/isoquad";
}

const AppConfig &app_config() {
  // Built on the first call, and only once even when threads race for it; later calls return the
  // same object.
  static const AppConfig CONFIG = make_config();
  return CONFIG;
}

} // namespace isoquad::shell
