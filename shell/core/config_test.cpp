/*
 * Pins the compiled-in configuration to literal values and checks how the two update URLs are
 * derived from a base.
 */
#include "shell/core/config.hpp"

#include <gtest/gtest.h>

namespace isoquad::shell {
namespace {

TEST(AppConfig, IdentityAndWindowAreThoseOfTheApplication) {
  const AppConfig &config = app_config();
  EXPECT_EQ(config.product_name, "Isoquad");
  // A literal, so a build with another version fails here until it is changed.
  EXPECT_EQ(config.version, "1.0.5");
  EXPECT_EQ(config.identifier, "com.isoquad.desktop");
  EXPECT_EQ(config.main_window.label, "main");
  EXPECT_EQ(config.main_window.title, "Isoquad");
  EXPECT_EQ(config.main_window.width, 800);
  EXPECT_EQ(config.main_window.height, 600);
  EXPECT_TRUE(config.main_window.maximized);
  EXPECT_EQ(config.main_window.entry_page, "index.html");
  EXPECT_EQ(config.dev_server_url, "http://127.0.0.1:5173/");
  EXPECT_EQ(config.external_binary, "binaries/isoquad-daemon");
  EXPECT_EQ(config.icons.front(), "icons/32x32.png");
}

TEST(AppConfig, GrantUrlsComeFromTheBuildsUpdateHost) {
  // Used as it stands, so the expected URLs match only if this base has no trailing slash.
  const std::string base = ISOQUAD_TEST_UPDATE_BASE_URL;
  EXPECT_EQ(app_config().update_feed_url, base + "/isoquad/latest.json");
  EXPECT_EQ(app_config().download_page_url, base + "/isoquad");

  // One base ends in a slash and the other does not; both must join with a single slash.
  EXPECT_EQ(update_feed_url_for("https://updates.example.com/"),
            "https://updates.example.com/isoquad/latest.json");
  EXPECT_EQ(download_page_url_for("https://updates.example.com"), "https://updates.example.com/isoquad");
}

} // namespace
} // namespace isoquad::shell
