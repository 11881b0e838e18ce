#include "store/window_secret.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace isoquad::daemon {
namespace {

namespace fs = std::filesystem;

class Folder {
public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "isoquad-secret-XXXXXX").string();
    m_path = ::mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(m_path); }
  Folder(const Folder &) = delete;
  Folder &operator=(const Folder &) = delete;
  [[nodiscard]] fs::path file() const { return m_path / std::string(WINDOW_SECRET_FILE); }
  [[nodiscard]] const fs::path &path() const { return m_path; }

private:
  fs::path m_path;
};

std::string text_of(const fs::path &path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

fs::perms permissions_of(const fs::path &path) {
  return fs::symlink_status(path).permissions() & fs::perms::all;
}

const std::string KEPT(64, 'a');

TEST(WindowSecret, MadeAtTheFirstStartForThisUserOnlyAndKeptAfter) {
  Folder folder;
  const fs::path nested = folder.path() / "com.isoquad.desktop" / std::string(WINDOW_SECRET_FILE);
  auto made = load_or_make_window_secret(nested);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->size(), 64u) << "256 random bits in hexadecimal";
  EXPECT_EQ(text_of(nested), *made + "\n");
  EXPECT_EQ(permissions_of(nested), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(*load_or_make_window_secret(nested), *made) << "a daemon started again keeps the window's";

  Folder other;
  EXPECT_NE(*load_or_make_window_secret(other.file()), *made);
}

TEST(WindowSecret, OneThatOthersCouldHaveSeenOrThatIsNoSecretIsReplaced) {
  enum class Outcome { Kept, Replaced, Refused };
  using enum Outcome;
  struct Case {
    const char *label;
    std::function<void(const fs::path &)> prepare;
    Outcome outcome;
  };
  const auto write = [](const fs::path &path, const std::string &text, fs::perms perms) {
    std::ofstream(path) << text;
    fs::permissions(path, perms);
  };
  const auto owner = fs::perms::owner_read | fs::perms::owner_write;
  const std::vector<Case> cases = {
      {"this user's, with its line break", [&](const fs::path &p) { write(p, KEPT + "\n", owner); }, Kept},
      {"this user's, without it", [&](const fs::path &p) { write(p, KEPT, owner); }, Kept},
      {"readable by everyone",
       [&](const fs::path &p) { write(p, KEPT + "\n", owner | fs::perms::others_read); }, Replaced},
      {"readable by the group",
       [&](const fs::path &p) { write(p, KEPT + "\n", owner | fs::perms::group_read); }, Replaced},
      {"too short", [&](const fs::path &p) { write(p, KEPT.substr(1) + "\n", owner); }, Replaced},
      {"not hexadecimal", [&](const fs::path &p) { write(p, std::string(64, 'G') + "\n", owner); }, Replaced},
      {"empty", [&](const fs::path &p) { write(p, "", owner); }, Replaced},
      {"a link to a secret elsewhere",
       [&](const fs::path &p) {
         write(p.parent_path() / "elsewhere", KEPT + "\n", owner);
         fs::create_symlink(p.parent_path() / "elsewhere", p);
       },
       Replaced},
      // Nothing can be renamed over a folder: the daemon says so rather than trust it.
      {"a folder", [](const fs::path &p) { fs::create_directory(p); }, Refused},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.label);
    Folder folder;
    item.prepare(folder.file());
    auto secret = load_or_make_window_secret(folder.file());
    if (item.outcome == Refused) {
      ASSERT_FALSE(secret);
      EXPECT_NE(secret.error().message.find("cannot keep the window's secret"), std::string::npos)
          << secret.error().message;
      continue;
    }
    ASSERT_TRUE(secret) << secret.error().message;
    EXPECT_EQ(*secret == KEPT, item.outcome == Kept);
    if (item.outcome == Replaced) {
      EXPECT_EQ(text_of(folder.file()), *secret + "\n");
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder.file()))) << "a link is replaced, not followed";
    EXPECT_EQ(permissions_of(folder.file()), fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST(WindowSecret, AFileOfAnotherUserIsNotTrusted) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "giving a file to another user needs root, as the project's tests run";
  Folder folder;
  std::ofstream(folder.file()) << KEPT << "\n";
  fs::permissions(folder.file(), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(::chown(folder.file().c_str(), 65534, 65534), 0);
  auto secret = load_or_make_window_secret(folder.file());
  ASSERT_TRUE(secret) << secret.error().message;
  EXPECT_NE(*secret, KEPT);
  struct stat status {};
  ASSERT_EQ(::stat(folder.file().c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, ::geteuid());
}

} // namespace
} // namespace isoquad::daemon
