/*
 * Checks the recent list through its visible results: the entries in memory, the bytes of the
 * store and the menus handed to a fake application. Recording takes paths as plain text, so many
 * tests use paths that are never created, while the search for the most recent file looks at the
 * disk and gets real files, a folder and a link.
 */
#include "shell/core/recent_files.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/core/test_support.hpp"

namespace isoquad::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeApplication;
using testing::open_recent_labels;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// GoogleTest builds a new fixture object for each test, so the folder is fresh and the store does
// not exist until a test makes it.
class RecentFilesTest : public ::testing::Test {
protected:
  std::filesystem::path store() const { return m_temp / "recent-files.json"; }

  void record(RecentFilesState &state, std::string_view path) {
    const Status status = record_recent_file(m_application, state, path);
    ASSERT_TRUE(status.ok()) << status.error().message;
  }

  TempDir m_temp;
  FakeApplication m_application;
};

TEST_F(RecentFilesTest, RecordingMovesThePathToTheFrontWithoutDuplicates) {
  RecentFilesState state(store(), {});
  record(state, "/shows/A.isoquad");
  record(state, "/shows/B.isoquad");
  // A is already listed behind B and moves to the front, so the list stays at two entries while
  // the menu is installed a third time.
  record(state, "/shows/A.isoquad");
  EXPECT_THAT(state.entries(), ElementsAre("/shows/A.isoquad", "/shows/B.isoquad"));
  EXPECT_EQ(read_file(store()), "[\n  \"/shows/A.isoquad\",\n  \"/shows/B.isoquad\"\n]");
  ASSERT_EQ(m_application.m_installed.size(), 3u);
  EXPECT_THAT(open_recent_labels(m_application.m_installed.back()),
              ElementsAre("A.isoquad (disabled)", "B.isoquad (disabled)"));
}

TEST_F(RecentFilesTest, ElevenPathsKeepTheTenNewest) {
  RecentFilesState state(store(), {});
  std::vector<std::string> expected;
  for (int index = 0; index < 11; ++index) {
    record(state, "/shows/" + std::to_string(index) + ".isoquad");
    expected.insert(expected.begin(), "/shows/" + std::to_string(index) + ".isoquad");
  }
  // The list was built newest first, so the last element is /shows/0.isoquad, the one path beyond
  // the limit of ten.
  expected.pop_back();
  EXPECT_THAT(state.entries(), ElementsAreArray(expected));
  EXPECT_EQ(load_recent_files(store()), expected);
  EXPECT_EQ(open_recent_labels(m_application.m_installed.back()).size(), 10u);
  EXPECT_EQ(read_file(store()).find("/shows/0.isoquad"), std::string::npos);
}

TEST_F(RecentFilesTest, ALoadedLongListWithDuplicatesIsCutOnlyAtTheNextRecording) {
  std::vector<std::string> stored;
  for (int index = 0; index < 12; ++index) {
    stored.push_back(index % 3 == 0 ? "/dup.isoquad" : "/s" + std::to_string(index) + ".isoquad");
  }
  write_file(store(), serialise_recent_files(stored));
  RecentFilesState state(store(), load_recent_files(store()));
  EXPECT_EQ(state.entries(), stored);

  // The old /s1 moves to the front and the others follow in order until ten are reached, so the
  // four copies of /dup stay and /s10 and /s11 fall off.
  record(state, "/s1.isoquad");
  EXPECT_THAT(state.entries(),
              ElementsAre("/s1.isoquad", "/dup.isoquad", "/s2.isoquad", "/dup.isoquad", "/s4.isoquad",
                          "/s5.isoquad", "/dup.isoquad", "/s7.isoquad", "/s8.isoquad", "/dup.isoquad"));
}

TEST_F(RecentFilesTest, EqualityIsExactByteForByte) {
  RecentFilesState state(store(), {});
  // The paths differ in letter case, a trailing slash, a dot segment, or in being empty or
  // relative; with no normalisation all six stay, below the limit of ten.
  for (const std::string_view path : {"/shows/a.isoquad", "/Shows/A.isoquad", "/shows/a.isoquad/",
                                      "/shows/./a.isoquad", "", "relative/a.isoquad"}) {
    record(state, path);
  }
  EXPECT_EQ(state.entries().size(), 6u);
}

TEST_F(RecentFilesTest, TheStoreHoldsExactBytesWithStandardEscaping) {
  // The last entry needs its length of 9 (three letters, a zero byte, three letters, two control
  // bytes), as a string built from the literal alone would end at the zero. The byte 0x7F lies
  // above the escaped range and is written as is.
  const std::vector<std::string> entries{
      "/home/ana/Sh\xC3\xB6ws/\xE6\x97\xA5\xE6\x9C\xAC.isoquad", // non-ASCII is written as is
      "C:\\shows\\a \"quoted\".isoquad",
      "line\nbreak\ttab\r\b\f",
      std::string("nul\0ctl\x1F\x7F", 9),
  };
  EXPECT_EQ(serialise_recent_files(entries),
            "[\n"
            "  \"/home/ana/Sh\xC3\xB6ws/\xE6\x97\xA5\xE6\x9C\xAC.isoquad\",\n"
            "  \"C:\\\\shows\\\\a \\\"quoted\\\".isoquad\",\n"
            "  \"line\\nbreak\\ttab\\r\\b\\f\",\n"
            "  \"nul\\u0000ctl\\u001f\x7F\"\n"
            "]");
  EXPECT_EQ(serialise_recent_files({}), "[]");
  EXPECT_EQ(serialise_recent_files(std::vector<std::string>{"/a"}), "[\n  \"/a\"\n]");

  // What is written reads back unchanged.
  write_file(store(), serialise_recent_files(entries));
  EXPECT_EQ(load_recent_files(store()), entries);
}

TEST_F(RecentFilesTest, MalformedOrMissingStoresLoadAsTheEmptyList) {
  const std::vector<std::pair<std::string_view, std::string>> cases{
      {"object", R"({"a": "b"})"},
      {"number", "42"},
      {"string", R"("/shows/a.isoquad")"},
      {"array with a number", R"(["/shows/a.isoquad", 1])"},
      {"array with null", R"([null])"},
      {"nested array", R"([["/a"]])"},
      {"not JSON", "[\"/a\","},
      {"empty file", ""},
      {"invalid UTF-8 in a string", "[\"/shows/\xFF.isoquad\"]"},
      {"invalid UTF-8 outside strings", "\xFF[]"},
      {"two documents", "[] []"},
  };
  // The array with a number checks that one bad element empties the whole list, not just its own
  // place.
  for (const auto &[name, contents] : cases) {
    write_file(store(), contents);
    EXPECT_TRUE(load_recent_files(store()).empty()) << name;
  }
  EXPECT_TRUE(load_recent_files(m_temp / "missing.json").empty());
  EXPECT_TRUE(load_recent_files(m_temp.path()).empty());

  // Other spacing and a final line break are accepted, and both copies are kept.
  write_file(store(), " [ \"/a\" ,\"/a\"]\n");
  EXPECT_THAT(load_recent_files(store()), ElementsAre("/a", "/a"));
}

TEST_F(RecentFilesTest, TheStoreIsRewrittenInPlace) {
  // The old text is longer than the new one (24 bytes against 10), so leftover bytes would show if
  // the file were not truncated.
  write_file(store(), "[\"/a\", \"/b\", \"/c\", \"/d\"]");
  struct stat before {};
  ASSERT_EQ(::stat(store().c_str(), &before), 0);
  RecentFilesState state(store(), {});
  record(state, "/x");
  struct stat after {};
  ASSERT_EQ(::stat(store().c_str(), &after), 0);
  // The same inode number shows that the file was not replaced, as writing aside and renaming
  // would do.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(read_file(store()), "[\n  \"/x\"\n]");
}

// The tests run as root, for whom permission bits do not stop a write; a folder in the store's place
// makes the open fail for every user.
TEST_F(RecentFilesTest, AFailedWriteAnswersTheSystemsTextAndKeepsTheMenu) {
  std::filesystem::create_directory(store());
  const std::string show = (m_temp / "show.isoquad").string();
  write_file(show, "{}");
  RecentFilesState state(store(), {"/older.isoquad"});

  const Status status = record_recent_file(m_application, state, show);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "Is a directory");
  EXPECT_THAT(state.entries(), ElementsAre(show, "/older.isoquad"));
  EXPECT_EQ(get_most_recent_file(state), show);
  EXPECT_TRUE(m_application.m_installed.empty());

  // A store in a folder that does not exist fails the same way; the folder is not created here.
  RecentFilesState elsewhere(m_temp / "no-such-folder/recent-files.json", {});
  // Opening with O_CREAT can make the file but not its parent folder.
  const Status missing = record_recent_file(m_application, elsewhere, show);
  EXPECT_EQ(missing.error().message, "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(m_temp / "no-such-folder"));
}

TEST_F(RecentFilesTest, AFailedMenuInstallationAnswersItsTextAfterTheStoreIsWritten) {
  RecentFilesState state(store(), {});
  m_application.fail_install = "cannot create the menu item";
  const Status status = record_recent_file(m_application, state, "/a.isoquad");
  EXPECT_EQ(status.error().message, "cannot create the menu item");
  // The store is written before the menu is installed, so the recording is kept on disk and in
  // memory despite the failure.
  EXPECT_EQ(read_file(store()), "[\n  \"/a.isoquad\"\n]");
  EXPECT_THAT(state.entries(), ElementsAre("/a.isoquad"));
}

TEST_F(RecentFilesTest, TheMostRecentFileIsTheNewestEntryThatIsARegularFile) {
  std::filesystem::create_directory(m_temp / "folder.isoquad");
  write_file(m_temp / "older.isoquad", "{}");
  std::filesystem::create_symlink(m_temp / "older.isoquad", m_temp / "link.isoquad");
  const std::string missing = (m_temp / "deleted.isoquad").string();
  const std::string folder = (m_temp / "folder.isoquad").string();
  const std::string older = (m_temp / "older.isoquad").string();
  const std::string link = (m_temp / "link.isoquad").string();

  EXPECT_EQ(get_most_recent_file(RecentFilesState(store(), {missing, folder, older})), older);
  // The link is followed only to test the type; the answer is the link's own path, not its
  // target's.
  EXPECT_EQ(get_most_recent_file(RecentFilesState(store(), {missing, link, older})), link);
  EXPECT_EQ(get_most_recent_file(RecentFilesState(store(), {missing, folder, ""})), std::nullopt);
  EXPECT_EQ(get_most_recent_file(RecentFilesState(store(), {})), std::nullopt);

  // Asking changes nothing.
  RecentFilesState state(store(), {missing, older});
  (void)get_most_recent_file(state);
  EXPECT_THAT(state.entries(), ElementsAre(missing, older));
  // Neither building a state nor searching it writes the store; only a recording does.
  EXPECT_FALSE(std::filesystem::exists(store()));
}

} // namespace
} // namespace isoquad::shell
