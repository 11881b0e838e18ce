/*
 * Tests the folder rules against made-up environments, so the real HOME and XDG variables have no
 * influence, and checks the derived paths by plain comparison. Only the test of create_data_dir
 * touches the disk, inside a temporary directory.
 */
#include "shell/core/data_paths.hpp"

#include <map>

#include <gtest/gtest.h>

#include "shell/core/test_support.hpp"

namespace isoquad::shell {
namespace {

using testing::TempDir;
using testing::write_file;

// One environment and the folders it must lead to. A variable absent from the map is unset, which
// differs from one set to an empty string.
struct Case {
  std::string_view name;
  std::map<std::string, std::string> environment;
  // data, config, cache; empty when resolving must fail
  std::vector<std::string> expected;
};

TEST(AppFolders, FollowTheXdgBaseDirectoryRules) {
  const std::vector<Case> cases{
      {"defaults under HOME",
       {{"HOME", "/home/ana"}},
       {"/home/ana/.local/share/com.isoquad.desktop", "/home/ana/.config/com.isoquad.desktop",
        "/home/ana/.cache/com.isoquad.desktop"}},
      {"XDG variables win",
       {{"HOME", "/home/ana"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_CACHE_HOME", "/k"}},
       {"/d/com.isoquad.desktop", "/c/com.isoquad.desktop", "/k/com.isoquad.desktop"}},
      {"empty and relative XDG values are ignored",
       {{"HOME", "/home/ana"}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", "relative"}},
       {"/home/ana/.local/share/com.isoquad.desktop", "/home/ana/.config/com.isoquad.desktop",
        "/home/ana/.cache/com.isoquad.desktop"}},
      {"spaces and non-ASCII pass unchanged",
       {{"HOME", "/home/ana"}, {"XDG_DATA_HOME", "/home/ana/My Data/Bj\xC3\xB6rk"}},
       {"/home/ana/My Data/Bj\xC3\xB6rk/com.isoquad.desktop", "/home/ana/.config/com.isoquad.desktop",
        "/home/ana/.cache/com.isoquad.desktop"}},
      {"no HOME but every XDG variable",
       {{"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_CACHE_HOME", "/k"}},
       {"/d/com.isoquad.desktop", "/c/com.isoquad.desktop", "/k/com.isoquad.desktop"}},
      {"no HOME", {{"XDG_DATA_HOME", "/d"}}, {}},
      {"relative HOME", {{"HOME", "home"}}, {}},
  };
  for (const Case &item : cases) {
    // The returned pointer refers to a string inside item.environment, which outlives the call to
    // resolve_app_folders. Returning c_str() of a temporary copy would leave it dangling.
    const EnvironmentLookup lookup = [&](const char *name) -> const char * {
      const auto found = item.environment.find(name);
      return found == item.environment.end() ? nullptr : found->second.c_str();
    };
    const Result<AppFolders> folders = resolve_app_folders("com.isoquad.desktop", lookup);
    // Without this early exit, the indexing below would read past the end of an empty vector.
    if (item.expected.empty()) {
      EXPECT_FALSE(folders.ok()) << item.name;
      continue;
    }
    ASSERT_TRUE(folders.ok()) << item.name << ": " << folders.error().message;
    EXPECT_EQ(folders.value().data_dir, item.expected[0]) << item.name;
    EXPECT_EQ(folders.value().config_dir, item.expected[1]) << item.name;
    EXPECT_EQ(folders.value().cache_dir, item.expected[2]) << item.name;
    // The log folder has no column in the table because it follows from the data folder.
    EXPECT_EQ(folders.value().log_dir, std::filesystem::path(item.expected[0]) / "logs") << item.name;
    EXPECT_EQ(folders.value().file_scope().size(), 4u) << item.name;
  }
}

// The paths are compared as text and need not exist.
TEST(DataPaths, DeriveFromTheDataDirectory) {
  const DataPaths paths = data_paths_for("/home/ana/.local/share/com.isoquad.desktop");
  EXPECT_EQ(paths.recent_files_store, "/home/ana/.local/share/com.isoquad.desktop/recent-files.json");
  EXPECT_EQ(paths.settings_path, "/home/ana/.local/share/com.isoquad.desktop/settings.json");
  EXPECT_EQ(paths.presets_dir, "/home/ana/.local/share/com.isoquad.desktop/presets");
  EXPECT_EQ(paths.window_secret, "/home/ana/.local/share/com.isoquad.desktop/window-secret");
}

TEST(DataPaths, TheDataDirectoryIsCreatedWithItsParents) {
  TempDir temp;
  const std::filesystem::path data_dir = temp / "a/b/com.isoquad.desktop";
  ASSERT_TRUE(create_data_dir(data_dir).ok());
  EXPECT_TRUE(std::filesystem::is_directory(data_dir));
  // A second call on the same folder must succeed too, as the directory is already there on later
  // starts.
  EXPECT_TRUE(create_data_dir(data_dir).ok());
  // The presets folder is left for the daemon to create.
  EXPECT_FALSE(std::filesystem::exists(data_dir / "presets"));

  // A regular file in the place of a parent directory makes the creation fail regardless of the
  // user's permissions, so this also holds for root.
  write_file(temp / "file", "");
  const Status blocked = create_data_dir(temp / "file/com.isoquad.desktop");
  ASSERT_FALSE(blocked.ok());
  // The system's own wording is not compared, just that the message names the folder that could
  // not be made.
  EXPECT_NE(blocked.error().message.find((temp / "file/com.isoquad.desktop").string()), std::string::npos)
      << blocked.error().message;
}

} // namespace
} // namespace isoquad::shell
