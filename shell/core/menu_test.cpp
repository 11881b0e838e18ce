/*
 * Checks the menu in both directions: the bar that build_menu produces, and the events that
 * dispatch_menu_event makes from item ids. The bar is flattened to text lines so that order,
 * nesting, ids, accelerators and disabled entries are compared in one go, while the label and
 * index helpers are run through tables of inputs and results. Tests that need real files make them
 * in a temporary directory, because the enabled flag depends on what is on disk. The last test
 * joins both directions around a file that is deleted between two builds.
 */
#include "shell/core/menu.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/core/events.hpp"
#include "shell/core/recent_files.hpp"
#include "shell/core/test_support.hpp"

namespace isoquad::shell {
namespace {

using ::testing::ElementsAre;
using testing::open_recent_labels;
using testing::TempDir;
using testing::write_file;

// One line per entry: "<submenu>/<label> id=<id> accel=<accelerator>", with markers for predefined and
// disabled entries, so the whole bar reads as it appears.
std::vector<std::string> outline(const MenuBar &menu) {
  std::vector<std::string> lines;
  // A lambda declared with auto cannot name itself in its own body, so it receives itself as
  // `self` to recurse. The explicit void return type is needed because the recursive call comes
  // before any return type could be deduced.
  const auto walk = [&](const auto &self, const MenuEntry &entry, const std::string &prefix) -> void {
    std::string line = prefix + entry.label;
    if (entry.kind == MenuEntryKind::Predefined) {
      // Prints the enumerator's number, so inserting a PredefinedItem anywhere but at the end
      // shifts the numbers in the expected outline below.
      line += " [predefined " + std::to_string(static_cast<int>(entry.predefined)) + "]";
    }
    if (!entry.id.empty()) {
      line += " id=" + entry.id;
    }
    if (!entry.accelerator.empty()) {
      line += " accel=" + entry.accelerator;
    }
    if (!entry.enabled) {
      line += " disabled";
    }
    lines.push_back(line);
    for (const MenuEntry &child : entry.children) {
      // The parent's line is pushed before its children, and each level adds its label to the
      // prefix, so an entry two levels down starts with "File/Open Recent/".
      self(self, child, prefix + entry.label + "/");
    }
  };
  for (const MenuEntry &submenu : menu.submenus) {
    walk(walk, submenu, "");
  }
  return lines;
}

// ElementsAre compares the complete sequence, so an added, removed or moved item fails here.
// Separators have no label, which is why their lines read "Isoquad/ [predefined 1]", with nothing
// after the slash. The placeholder is the one disabled entry in the bar.
TEST(BuildMenu, EmptyListGivesTheWholeBarWithNoRecentFiles) {
  EXPECT_THAT(
      outline(build_menu({})),
      ElementsAre(
          "Isoquad", "Isoquad/About Isoquad [predefined 0]", "Isoquad/ [predefined 1]",
          "Isoquad/Check for updates id=app_check_for_updates",
          "Isoquad/Network Control… id=app_network_control",
          "Isoquad/Quit Isoquad id=app_quit accel=<Primary>q", "File",
          "File/Open Show... id=file_open_show accel=<Primary>o", "File/Open Recent",
          "File/Open Recent/No Recent Files id=file_open_recent_empty disabled",
          "File/Save Show id=file_save_show accel=<Primary>s", "Edit",
          "Edit/Undo [predefined 2] accel=<Primary>z", "Edit/Redo [predefined 3] accel=<Primary><Shift>z",
          "Edit/ [predefined 1]", "Edit/Cut [predefined 4] accel=<Primary>x",
          "Edit/Copy [predefined 5] accel=<Primary>c", "Edit/Paste [predefined 6] accel=<Primary>v",
          "Edit/Select All [predefined 7] accel=<Primary>a", "Edit/ [predefined 1]",
          "Edit/Take live layout id=edit_take_live_layout", "View",
          "View/Full Screen [predefined 8] accel=F11", "View/Minimize [predefined 9] accel=<Primary>m"));
}

// Labels come from the path text alone, while the enabled state comes from disk, so a folder with
// a show's extension keeps its label but is disabled. The two files named show.isoquad stay
// separate entries, since the list is not merged by label. "/" is a directory and "" names
// nothing, so both are disabled and labelled with the whole entry.
TEST(BuildMenu, RecentEntriesAreLabelledByFileNameAndEnabledOnlyForRegularFiles) {
  TempDir temp;
  std::filesystem::create_directories(temp / "a");
  std::filesystem::create_directories(temp / "b");
  std::filesystem::create_directories(temp / "folder.isoquad");
  write_file(temp / "a/show.isoquad", "{}");
  write_file(temp / "b/show.isoquad", "{}");
  // The link leads to a real file and so must count as one.
  std::filesystem::create_symlink(temp / "a/show.isoquad", temp / "link.isoquad");
  // The target is never created. Creating a link to a missing path succeeds, but following it
  // finds nothing, so the entry must come out disabled.
  std::filesystem::create_symlink(temp / "gone.isoquad", temp / "dangling.isoquad");
  const std::vector<std::string> recent{
      (temp / "a/show.isoquad").string(),
      (temp / "b/show.isoquad").string(),
      (temp / "missing.isoquad").string(),
      (temp / "folder.isoquad").string(),
      (temp / "link.isoquad").string(),
      (temp / "dangling.isoquad").string(),
      "/",
      "",
  };
  EXPECT_THAT(open_recent_labels(build_menu(recent)),
              ElementsAre("show.isoquad", "show.isoquad", "missing.isoquad (disabled)",
                          "folder.isoquad (disabled)", "link.isoquad", "dangling.isoquad (disabled)",
                          "/ (disabled)", " (disabled)"));
}

// Twelve entries take the index into two digits and show that the builder does not cut the list
// short. The files do not exist, which changes only the enabled flag, and that is not checked
// here.
TEST(BuildMenu, ShowsEveryEntryWithItsIndexInTheId) {
  std::vector<std::string> recent;
  for (int index = 0; index < 12; ++index) {
    recent.push_back("/nowhere/show-" + std::to_string(index) + ".isoquad");
  }
  const MenuBar menu = build_menu(recent);
  // Reaches Open Recent by position: File is the second submenu and Open Recent its second child.
  // Reordering either in build_menu needs a change here, and at() throws if the position is
  // missing.
  const MenuEntry &open_recent = menu.submenus.at(1).children.at(1);
  ASSERT_EQ(open_recent.children.size(), 12u);
  for (std::size_t index = 0; index < 12; ++index) {
    EXPECT_EQ(open_recent.children[index].id, "file_open_recent_" + std::to_string(index));
    EXPECT_EQ(open_recent.children[index].label, "show-" + std::to_string(index) + ".isoquad");
    EXPECT_TRUE(open_recent.children[index].accelerator.empty());
  }
}

// Covers the three ways a component is passed over: empty ones from doubled or trailing slashes,
// "." anywhere, and a final "..". "..hidden" shows that only the exact component ".." is refused,
// not a name that begins with two dots.
TEST(RecentEntryLabel, FinalNormalComponentOrTheWholeEntry) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/home/ana/shows/final.isoquad", "final.isoquad"},
      {"relative.isoquad", "relative.isoquad"},
      {"/home/ana/shows/", "shows"},
      {"/home/ana//shows//", "shows"},
      {"/home/ana/shows/.", "shows"},
      {"/home/ana/café show.isoquad", "café show.isoquad"},
      {"..hidden", "..hidden"},
      // no final normal component
      {"", ""},
      {"/", "/"},
      {"//", "//"},
      {".", "."},
      {"./", "./"},
      {"/home/ana/..", "/home/ana/.."},
      {"..", ".."},
  };
  for (const auto &[entry, label] : cases) {
    EXPECT_EQ(recent_entry_label(entry), label) << entry;
  }
}

// The two overlong numbers have twenty digits like the maximum itself, so it is the overflow check
// on the last digit that refuses them, not a limit on length. Leading zeros are harmless, which
// makes "007" equal to 7. Signs, spaces and letters fail the digit range check, as do bytes
// outside ASCII.
TEST(ParseRecentIndex, DigitsWithAnOptionalPlusWithin64Bits) {
  const std::vector<std::pair<std::string_view, std::optional<std::uint64_t>>> cases{
      {"0", 0},
      {"7", 7},
      {"+7", 7},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"+18446744073709551615", UINT64_MAX},
      // not an index
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x1", std::nullopt},
      {"1e3", std::nullopt},
      {"empty", std::nullopt},
      {"\xD9\xA3", std::nullopt},
  };
  for (const auto &[text, index] : cases) {
    EXPECT_EQ(parse_recent_index(text), index) << text;
  }
}

// The list order fixes the indexes, so file_open_recent_1 must give the second path even though
// both files are called a.isoquad. Index 2 is one past the end, and the largest 64-bit value
// parses but names no entry; both give nothing. Ids must match exactly, so a change of case or a
// trailing space also gives nothing.
TEST(DispatchMenuEvent, ItemIdsBecomePageEvents) {
  const RecentFilesState state("/nowhere/recent-files.json", {"/shows/a.isoquad", "/other/a.isoquad"});
  const std::vector<std::pair<std::string_view, std::optional<MenuEvent>>> cases{
      {"file_open_show", MenuEvent{EVENT_MENU_OPEN_SHOW, nullptr}},
      {"file_save_show", MenuEvent{EVENT_MENU_SAVE_SHOW, nullptr}},
      {"app_quit", MenuEvent{EVENT_QUIT_REQUESTED, nullptr}},
      {"app_check_for_updates", MenuEvent{EVENT_MENU_CHECK_FOR_UPDATES, nullptr}},
      {"app_network_control", MenuEvent{EVENT_MENU_NETWORK_CONTROL, nullptr}},
      {"edit_take_live_layout", MenuEvent{EVENT_MENU_TAKE_LIVE_LAYOUT, nullptr}},
      // two entries with the same file name each send their own full path
      {"file_open_recent_0", MenuEvent{EVENT_MENU_OPEN_RECENT, "/shows/a.isoquad"}},
      {"file_open_recent_1", MenuEvent{EVENT_MENU_OPEN_RECENT, "/other/a.isoquad"}},
      {"file_open_recent_+1", MenuEvent{EVENT_MENU_OPEN_RECENT, "/other/a.isoquad"}},
      // nothing happens
      {"file_open_recent_2", std::nullopt},
      {"file_open_recent_18446744073709551615", std::nullopt},
      {"file_open_recent_empty", std::nullopt},
      {"file_open_recent_", std::nullopt},
      {"file_open_recent_-0", std::nullopt},
      {"File_Open_Show", std::nullopt},
      {"file_open_show ", std::nullopt},
      {"about", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto &[id, event] : cases) {
    // MenuEvent's defaulted comparison covers the payload as well as the name, so an item that
    // sent anything other than null where null is expected would fail.
    EXPECT_EQ(dispatch_menu_event(id, state), event) << id;
  }
}

// Separates what is decided at build time from what is decided on choosing: deleting the file
// changes the enabled flag of the next build, but dispatch works from the list alone and still
// sends the path.
TEST(DispatchMenuEvent, ADeletedFileStaysListedAndStillSendsItsPath) {
  TempDir temp;
  const std::string show = (temp / "show.isoquad").string();
  write_file(show, "{}");
  const std::vector<std::string> recent{show};
  EXPECT_THAT(open_recent_labels(build_menu(recent)), ElementsAre("show.isoquad"));

  std::filesystem::remove(show);
  const RecentFilesState state(temp / "recent-files.json", recent);
  // The parentheses around MenuEvent are needed because the macro would otherwise split its
  // arguments at the comma inside the braces.
  EXPECT_EQ(dispatch_menu_event("file_open_recent_0", state), (MenuEvent{EVENT_MENU_OPEN_RECENT, show}));
  EXPECT_THAT(open_recent_labels(build_menu(recent)), ElementsAre("show.isoquad (disabled)"));
}

} // namespace
} // namespace isoquad::shell
