/*
 * Checks the grant's decisions against a real folder tree with links, built in a temporary
 * directory because path resolution reads the file system. The fixture's check() supplies the main
 * window and a local page by default, so a case changes just what it is about and runs through
 * check_platform_call. Tables pair a command and target with the expected answer, and most of them
 * also look for the refused item in the message. The last tests need no fixture: they exercise the
 * name lookup, the component comparison and a link loop directly.
 */
#include "shell/core/grant.hpp"

#include <gtest/gtest.h>

#include "shell/core/test_support.hpp"

namespace isoquad::shell {
namespace {

using testing::TempDir;
using testing::write_file;

// This address lies below the download page's address, so a prefix match in place of equality
// would let the opener take the feed URL.
constexpr std::string_view FEED = "https://updates.example.com/isoquad/latest.json";
constexpr std::string_view DOWNLOAD = "https://updates.example.com/isoquad";

// <root>/data/com.isoquad.desktop is the data folder of the scope; <root>/outside is not in any scope.
class GrantTest : public ::testing::Test {
protected:
  // Runs before each test on a fresh fixture object, so a test cannot see files or grants left by
  // another.
  void SetUp() override {
    // "com.isoquad.desktop-evil" starts with the data folder's name: a comparison of plain text
    // prefixes would wrongly admit it.
    for (const char *folder :
         {"data/com.isoquad.desktop/logs", "config/com.isoquad.desktop", "cache/com.isoquad.desktop",
          "outside/shows", "data/com.isoquad.desktop-evil", "picked-folder"}) {
      std::filesystem::create_directories(m_root / folder);
    }
    write_file(m_root / "outside/secret", "secret");
    // The listed and the picked file share a folder, which shows that a grant for one file does
    // not spread to its neighbours.
    write_file(m_root / "outside/shows/listed.isoquad", "{}");
    write_file(m_root / "outside/shows/picked.isoquad", "{}");
    write_file(m_root / "data/com.isoquad.desktop/show.isoquad", "{}");
    // Lies inside the data folder but leads out of it, so a check of the written path alone would
    // admit what is behind it.
    std::filesystem::create_directory_symlink(m_root / "outside", data() / "escape");
    // The target is not created, so the link dangles; it still has to be followed to see that a
    // write would land outside.
    std::filesystem::create_symlink(m_root / "outside/not-yet", data() / "dangling");
    // Points back into the data folder, to show that a link is judged by where it leads and not
    // refused for being one.
    std::filesystem::create_directory_symlink(data() / "logs", data() / "logs-link");
    // A data folder reached through a link still admits its own files.
    std::filesystem::create_directory_symlink(m_root / "config", m_root / "config-link");

    m_scopes.update_feed_url = FEED;
    m_scopes.download_page_url = DOWNLOAD;
    // The configuration folder is given through its link, so it matches files only if the scope's
    // folders are resolved as well as the target. The logs folder already lies inside the data
    // folder; overlapping scopes do no harm.
    m_scopes.app_folders = {m_root / "config-link/com.isoquad.desktop", data(),
                            m_root / "cache/com.isoquad.desktop", data() / "logs"};
    // One file and one folder, since a picked folder also admits what lies below it.
    m_picked = {m_root / "outside/shows/picked.isoquad", m_root / "picked-folder"};
    m_recent = {(m_root / "outside/shows/listed.isoquad").string()};
  }

  std::filesystem::path data() const { return m_root / "data/com.isoquad.desktop"; }

  // The call and the run grants hold views of the arguments and of the fixture's vectors. They are
  // used up before this returns, so temporary strings may be passed in.
  Status check(std::string_view command, std::string_view target, std::string_view window = "main",
               PageOrigin origin = PageOrigin::Local) {
    const PlatformCall call{command, window, origin, target};
    return check_platform_call(call, m_scopes, RunGrants{m_picked, m_recent});
  }

  // Must stay declared before `m_root`, whose initialiser reads it: members are initialised in the
  // order of declaration.
  TempDir m_temp;
  std::filesystem::path m_root = m_temp.path();
  GrantScopes m_scopes;
  std::vector<std::filesystem::path> m_picked;
  std::vector<std::string> m_recent;
};

struct Case {
  std::string_view command;
  // A path target is written relative to the test's root folder and made absolute.
  std::string target;
  bool allowed;
};

// The targets of the refused file commands lie in the data folder, where fs.write_text_file is
// admitted, so the refusal can come from the command's name alone.
TEST_F(GrantTest, CommandsWithoutScopeAreAdmittedOrRefusedByName) {
  const std::vector<Case> cases{
      // granted
      {"event.listen", "", true},
      {"event.unlisten", "", true},
      {"window.close", "", true},
      {"dialog.open", "", true},
      {"dialog.save", "", true},
      {"app.get_version", "", true},
      {"app.get_update_urls", "", true},
      {"daemon.get_window_secret", "", true},
      // not in the grant: window moves and the like, file removal, raw writes
      {"window.set_position", "", false},
      {"window.set_size", "", false},
      {"window.hide", "", false},
      {"window.destroy", "", false},
      {"fs.remove", "data/com.isoquad.desktop/show.isoquad", false},
      {"fs.rename", "data/com.isoquad.desktop/show.isoquad", false},
      {"fs.write_file", "data/com.isoquad.desktop/show.isoquad", false},
      {"opener.open_path", "data/com.isoquad.desktop/show.isoquad", false},
      // unknown and near-miss names
      {"fs.unknown", "", false},
      {"Window.close", "", false},
      {"", "", false},
  };
  for (const Case &item : cases) {
    // An empty target is passed on as empty; joined to the root it would turn into the root
    // folder's path.
    const std::string target = item.target.empty() ? "" : (m_root / item.target).string();
    const Status status = check(item.command, target);
    EXPECT_EQ(status.ok(), item.allowed) << item.command;
    if (!item.allowed) {
      // For the empty command name this looks for a bare pair of backticks, so even that refusal
      // quotes what was asked for.
      EXPECT_NE(status.error().message.find("`" + std::string(item.command) + "`"), std::string::npos)
          << status.error().message;
    }
  }
}

// Neither the daemon's name nor an empty program gets an exception. The call is otherwise
// acceptable, with the main window and a local page, so the refusal comes from the empty program
// scope.
TEST_F(GrantTest, ProcessStartIsRefusedForEveryProgram) {
  for (const std::string_view program : {"/bin/sh", "isoquad-daemon", "", "/usr/bin/true"}) {
    const Status status = check("process.spawn", program);
    // Stops the test on an unexpected success, as the next line reads the error.
    ASSERT_FALSE(status.ok()) << program;
    EXPECT_NE(status.error().message.find("program `" + std::string(program) + "`"), std::string::npos)
        << status.error().message;
  }
}

// Each refused address differs from the allowed one in some part: path, trailing slash, query,
// fragment, scheme or host. One host merely begins with the allowed host's name, which a prefix
// comparison would accept.
TEST_F(GrantTest, UrlScopesMatchOneAddressExactly) {
  const std::string feed(FEED);
  const std::string download(DOWNLOAD);
  const std::vector<std::tuple<std::string_view, std::string, bool>> cases{
      {"http.fetch", feed, true},
      {"opener.open_url", download, true},
      // beside or below the manifest, or the other scope's address
      {"http.fetch", "https://updates.example.com/isoquad/other.json", false},
      {"http.fetch", feed + "/", false},
      {"http.fetch", feed + "?v=2", false},
      {"http.fetch", feed + "#top", false},
      {"http.fetch", download, false},
      {"http.fetch", "http://updates.example.com/isoquad/latest.json", false},
      {"http.fetch", "https://evil.example.com/isoquad/latest.json", false},
      {"http.fetch", "https://updates.example.com.evil.com/isoquad/latest.json", false},
      {"http.fetch", "", false},
      {"opener.open_url", download + "/", false},
      {"opener.open_url", download + "/1.0.6", false},
      {"opener.open_url", feed, false},
      {"opener.open_url", "https://example.org/", false},
  };
  for (const auto &[command, url, allowed] : cases) {
    const Status status = check(command, url);
    EXPECT_EQ(status.ok(), allowed) << command << " " << url;
    if (!allowed) {
      EXPECT_NE(status.error().message.find("url `" + url + "`"), std::string::npos)
          << status.error().message;
    }
  }
}

// The commands in the loop have no scope, so a refusal there can come only from the window label
// or the page's origin.
TEST_F(GrantTest, OnlyTheMainWindowsLocalPageMayCall) {
  // The daemon's secret above all: a page the window was sent to could open the daemon to the network.
  for (const std::string_view command :
       {"event.listen", "window.close", "dialog.open", "daemon.get_window_secret"}) {
    // Establishes that the command is admitted as such; otherwise the refusals below would prove
    // nothing about window or origin.
    EXPECT_TRUE(check(command, "").ok());
    EXPECT_FALSE(check(command, "", "other").ok());
    EXPECT_FALSE(check(command, "", "Main").ok());
    EXPECT_FALSE(check(command, "", "main ").ok());
    EXPECT_FALSE(check(command, "", "main", PageOrigin::Remote).ok());
  }
  // Uses the one address that http.fetch may request, so the remote origin alone causes the
  // refusal.
  EXPECT_FALSE(check("http.fetch", FEED, "main", PageOrigin::Remote).ok());
  const Status other_window = check("window.close", "", "settings");
  EXPECT_NE(other_window.error().message.find("window `settings`"), std::string::npos)
      << other_window.error().message;
}

// The same files appear with read and write commands, since the two differ only in the recent
// list. "data" is refused because a folder in scope does not admit its parent.
// "picked.isoquad/../listed-not.isoquad" resolves to a neighbour of the picked file, which was
// neither picked nor listed.
TEST_F(GrantTest, FileScopeAdmitsTheApplicationFoldersPickedPathsAndListedFilesForReading) {
  const std::vector<std::tuple<std::string_view, std::string, bool>> cases{
      // the application folders, themselves and below
      {"fs.read_text_file", "data/com.isoquad.desktop/show.isoquad", true},
      {"fs.write_text_file", "data/com.isoquad.desktop/new.isoquad", true},
      {"fs.write_text_file", "data/com.isoquad.desktop/deeper/still/new.isoquad", true},
      {"fs.exists", "data/com.isoquad.desktop", true},
      {"fs.exists", "data/com.isoquad.desktop/", true},
      {"fs.read_dir", "config/com.isoquad.desktop", true},
      {"fs.read_text_file", "config-link/com.isoquad.desktop/x.json", true},
      {"fs.read_text_file", "config/com.isoquad.desktop/x.json", true},
      {"fs.write_text_file", "cache/com.isoquad.desktop/x", true},
      {"fs.write_text_file", "data/com.isoquad.desktop/logs/today.log", true},
      {"fs.read_text_file", "data/com.isoquad.desktop/logs-link/today.log", true},
      {"fs.mkdir", "data/com.isoquad.desktop/sub", true},
      // repeated separators and dot components that stay inside
      {"fs.read_text_file", "data//com.isoquad.desktop/./show.isoquad", true},
      {"fs.read_text_file", "data/com.isoquad.desktop/missing/../show.isoquad", true},
      // picked in a dialog: readable and writable; a picked folder with its contents
      {"fs.read_text_file", "outside/shows/picked.isoquad", true},
      {"fs.write_text_file", "outside/shows/picked.isoquad", true},
      {"fs.write_text_file", "picked-folder/new.isoquad", true},
      // on the recent list: readable only
      {"fs.read_text_file", "outside/shows/listed.isoquad", true},
      {"fs.exists", "outside/shows/listed.isoquad", true},
      {"fs.write_text_file", "outside/shows/listed.isoquad", false},
      {"fs.mkdir", "outside/shows/listed.isoquad", false},
      // elsewhere
      {"fs.read_text_file", "outside/secret", false},
      {"fs.read_text_file", "outside/shows/other.isoquad", false},
      {"fs.read_dir", "outside/shows", false},
      {"fs.read_text_file", "data", false},
      {"fs.read_text_file", "data/com.isoquad.desktop-evil/x", false},
      {"fs.read_text_file", "picked-folder-x/new.isoquad", false},
      {"fs.read_text_file", "outside/shows/picked.isoquad/../listed-not.isoquad", false},
  };
  for (const auto &[command, relative, allowed] : cases) {
    // Joining keeps "//", "./" and ".." as written, so the grant receives the raw form and has to
    // normalise it itself.
    const std::string target = (m_root / relative).string();
    const Status status = check(command, target);
    EXPECT_EQ(status.ok(), allowed) << command << " " << relative << ": " << status.error().message;
    if (!allowed) {
      // The message quotes the path as the page sent it, not its resolved form.
      EXPECT_NE(status.error().message.find("path `" + target + "`"), std::string::npos)
          << status.error().message;
    }
  }
}

// These paths all begin inside the data folder as text and end outside it. From "logs", three ".."
// climb to the test's root, and "outside/secret" follows; "missing/../../../" gets there in the
// same way although "missing" does not exist.
TEST_F(GrantTest, TraversalAndLinksOutOfTheFoldersAreRefused) {
  const std::vector<std::tuple<std::string_view, std::string>> cases{
      {"fs.read_text_file", "data/com.isoquad.desktop/../../outside/secret"},
      {"fs.read_text_file", "data/com.isoquad.desktop/logs/../../../outside/secret"},
      {"fs.read_text_file", "data/com.isoquad.desktop/missing/../../../outside/secret"},
      {"fs.read_text_file", "data/com.isoquad.desktop/escape/secret"},
      {"fs.write_text_file", "data/com.isoquad.desktop/escape/new-file"},
      // a dangling link: writing through it would create the file outside
      {"fs.write_text_file", "data/com.isoquad.desktop/dangling"},
      {"fs.read_text_file", "data/com.isoquad.desktop/escape/shows/../secret"},
  };
  for (const auto &[command, relative] : cases) {
    const Status status = check(command, (m_root / relative).string());
    EXPECT_FALSE(status.ok()) << command << " " << relative;
  }
  // The classic form, with enough ".." to reach the root from any temporary folder.
  std::string up;
  // More levels than needed do no harm, because ".." at the root stays there; the path then
  // resolves to /etc/passwd.
  for (int level = 0; level < 30; ++level) {
    up += "../";
  }
  EXPECT_FALSE(check("fs.read_text_file", (data() / (up + "etc/passwd")).string()).ok());
  // Without its own check, an empty path would stand for the working directory.
  EXPECT_FALSE(check("fs.read_text_file", "").ok());
  std::string with_nul = (data() / "x").string();
  // Places the NUL just before the final "x". The path without it lies in the data folder and
  // would be admitted, so the NUL alone accounts for the refusal.
  with_nul.insert(with_nul.size() - 1, 1, '\0');
  EXPECT_FALSE(check("fs.read_text_file", with_nul).ok());
}

// Lookup returns the first row of a name, so comparing scopes would expose a second row with the
// same name and a different scope.
TEST(GrantNames, EveryKnownCommandIsFoundUnderItsOwnName) {
  for (const PlatformCommand &command : platform_commands()) {
    const std::optional<PlatformCommand> found = find_platform_command(command.name);
    ASSERT_TRUE(found.has_value()) << command.name;
    EXPECT_EQ(found->scope, command.scope);
    // Scopes that look at a target need the name of the argument holding it. The reverse is not
    // asserted, since refused commands such as fs.remove name an argument too.
    const bool needs_target =
        command.scope == CommandScope::FileRead || command.scope == CommandScope::FileWrite ||
        command.scope == CommandScope::UpdateFeedUrl || command.scope == CommandScope::DownloadPageUrl ||
        command.scope == CommandScope::Program;
    if (needs_target) {
      EXPECT_FALSE(command.target_argument.empty()) << command.name;
    }
  }
}

// Works on the text of the paths, so none of them has to exist. "/a/bc" fails against "/a/b"
// because "bc" and "b" are different components, and the relative pair fails because both sides
// must be absolute. The root contains any absolute path, as its single component matches at once.
TEST(GrantPaths, WithinComparesWholeComponents) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases{
      {"/a/b", "/a/b", true}, {"/a/b/c", "/a/b", true}, {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},  {"/", "/a", false},       {"relative/a", "relative", false},
      {"", "/a", false},      {"/a/b", "", false},      {"/anything", "/", true},
  };
  for (const auto &[path, folder, within] : cases) {
    EXPECT_EQ(path_is_within(path, folder), within) << path << " in " << folder;
  }
}

// Resolving "a" leads to "b" and back to "a", so "file" is never reached; the walk passes its
// limit of 40 links and returns an empty path.
TEST(GrantPaths, LinkLoopsCannotBeResolved) {
  TempDir temp;
  std::filesystem::create_symlink(temp / "b", temp / "a");
  std::filesystem::create_symlink(temp / "a", temp / "b");
  EXPECT_TRUE(normalise_path(temp / "a/file").empty());
  // The folder holding the links is itself in scope, so by its text the target lies inside. It is
  // refused because the resolved path is empty, which is within no folder.
  const std::vector<std::filesystem::path> folders{temp.path()};
  const GrantScopes scopes{"", "", folders};
  // Kept in a named string because the call stores only a view of it.
  const std::string target = (temp / "a/file").string();
  const PlatformCall call{"fs.read_text_file", "main", PageOrigin::Local, target};
  EXPECT_FALSE(check_platform_call(call, scopes, RunGrants{}).ok());
}

} // namespace
} // namespace isoquad::shell
