/*
 * Checks which files are accepted as holding the secret and which words explain each refusal. One
 * table-driven test prepares a different file for each case in a new temporary folder and compares
 * the outcome; a second covers a file of another user, which needs root to set up.
 */
#include "shell/core/window_secret.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

#include "shell/core/test_support.hpp"

namespace isoquad::shell {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

const std::string SECRET = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const fs::perms OWNER = fs::perms::owner_read | fs::perms::owner_write;

TEST(WindowSecret, ReadOnlyFromTheDaemonsOwnFileOfThisUser) {
  struct Case {
    const char *label;
    // Puts a file, link, folder or pipe at the path, or leaves nothing there for the missing case.
    std::function<void(const fs::path &)> prepare;
    // The error's words; empty when the secret is read.
    std::string error;
  };
  // The returned lambda holds its own copies of the text and the permissions, as it runs later,
  // from the loop below.
  const auto secret_file = [](std::string text, fs::perms perms) {
    return [text, perms](const fs::path &path) {
      write_file(path, text);
      fs::permissions(path, perms);
    };
  };
  // The short text has 62 digits and the long one 66; of two line breaks only one is removed,
  // which leaves 65 characters.
  const std::vector<Case> cases{
      {"as the daemon writes it", secret_file(SECRET + "\n", OWNER), ""},
      {"without its line break", secret_file(SECRET, OWNER), ""},
      {"read-only", secret_file(SECRET + "\n", fs::perms::owner_read), ""},
      {"missing", [](const fs::path &) {}, "the daemon has not made its secret yet"},
      {"readable by everyone", secret_file(SECRET + "\n", OWNER | fs::perms::others_read),
       "may be read by other users"},
      {"readable by the group", secret_file(SECRET + "\n", OWNER | fs::perms::group_read),
       "may be read by other users"},
      {"short", secret_file(SECRET.substr(2) + "\n", OWNER), "does not hold the daemon's secret"},
      {"long", secret_file(SECRET + "00\n", OWNER), "does not hold the daemon's secret"},
      {"upper case", secret_file("ABCDEF" + SECRET.substr(6), OWNER), "does not hold the daemon's secret"},
      {"two lines", secret_file(SECRET + "\n\n", OWNER), "does not hold the daemon's secret"},
      {"a link to this user's secret",
       [](const fs::path &path) {
         // The target would be accepted by itself, so the link is the only reason for the refusal.
         write_file(path.parent_path() / "elsewhere", SECRET);
         fs::permissions(path.parent_path() / "elsewhere", OWNER);
         fs::create_symlink(path.parent_path() / "elsewhere", path);
       },
       "is a link"},
      {"a folder", [](const fs::path &path) { fs::create_directory(path); }, "is not a regular file"},
      {"a pipe, which is not waited on", [](const fs::path &path) { ::mkfifo(path.c_str(), 0600); },
       "is not a regular file"},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.label);
    TempDir temp;
    const fs::path path = temp / "window-secret";
    item.prepare(path);
    const Result<std::string> read = read_window_secret(path);
    if (item.error.empty()) {
      ASSERT_TRUE(read.ok()) << read.error().message;
      EXPECT_EQ(read.value(), SECRET);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_NE(read.error().message.find(item.error), std::string::npos) << read.error().message;
      EXPECT_EQ(read.error().message.find(SECRET), std::string::npos) << "an error never shows the secret";
    }
  }
}

TEST(WindowSecret, AFileOfAnotherUserIsNotTrusted) {
  // Without root the chown below would fail, so the test is skipped rather than failed.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another user needs root, as the project's tests run";
  }
  TempDir temp;
  const fs::path path = temp / "window-secret";
  write_file(path, SECRET);
  fs::permissions(path, OWNER);
  // Text and permissions are as required, so the owner, no longer the effective user 0, is the one
  // cause left.
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  const Result<std::string> read = read_window_secret(path);
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().message.find("belongs to another user"), std::string::npos) << read.error().message;
}

} // namespace
} // namespace isoquad::shell
