#include "shell/core/page_fonts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "shell/core/test_support.hpp"

namespace isoquad::shell {
namespace {

using testing::read_file;

// One list has two families and the other has one, so the cases can show that a single installed
// family exempts its whole list and leaves the other list untouched.
const std::vector<PageFontList> LISTS{
    {{"Avenir Next", "Avenir"}, "Inter", "sans-serif"},
    {{"Menlo"}, "Noto Sans Mono", "monospace"},
};

// Repeats the exact markup that page_fonts_config writes for one alias, so a change of its form or
// of the binding has to be made in both places.
std::string aliased(std::string_view family, std::string_view target) {
  return "<alias binding=\"strong\"><family>" + std::string(family) + "</family><prefer><family>" +
         std::string(target) + "</family></prefer></alias>";
}

TEST(PageFontsTest, OnlyListsWithoutAnInstalledFamilyGoStraightToTheirLinuxOrGenericFamily) {
  struct Case {
    std::string_view name;
    std::set<std::string_view> installed;
    // Pairs of family and target, in the order in which they must appear in the configuration.
    std::vector<std::pair<std::string_view, std::string_view>> aliases;
  };
  const std::vector<Case> cases{
      // the Linux families installed, as the package makes sure
      {"the Linux families",
       {"Inter", "Noto Sans Mono"},
       {{"Avenir Next", "Inter"}, {"Avenir", "Inter"}, {"Menlo", "Noto Sans Mono"}}},
      {"the Linux families and a later family of a list",
       {"Inter", "Noto Sans Mono", "Avenir"},
       {{"Menlo", "Noto Sans Mono"}}},
      {"the Linux families and a family of every list",
       {"Inter", "Noto Sans Mono", "Avenir Next", "Menlo"},
       {}},
      // without them (a build run from its tree on a machine without the fonts): the generic families
      {"nothing installed",
       {},
       {{"Avenir Next", "sans-serif"}, {"Avenir", "sans-serif"}, {"Menlo", "monospace"}}},
      {"one Linux family",
       {"Noto Sans Mono"},
       {{"Avenir Next", "sans-serif"}, {"Avenir", "sans-serif"}, {"Menlo", "Noto Sans Mono"}}},
      {"the first family of a list installed",
       {"Menlo"},
       {{"Avenir Next", "sans-serif"}, {"Avenir", "sans-serif"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string config = page_fonts_config(
        LISTS, [&](std::string_view family) { return c.installed.contains(family); },
        "/etc/fonts/fonts.conf");
    // When every list has an installed family the result must be completely empty, not a
    // configuration that only includes the main one.
    if (c.aliases.empty()) {
      EXPECT_EQ(config, "");
      continue;
    }
    std::size_t after = 0;
    for (const auto &[family, generic] : c.aliases) {
      const std::size_t at = config.find(aliased(family, generic));
      ASSERT_NE(at, std::string::npos) << family << " in\n" << config;
      // The XML header comes before the first alias, so even that one is found past position 0,
      // and each later one must lie beyond its predecessor.
      EXPECT_GT(at, after) << family << " out of order";
      after = at;
    }
    // The main configuration follows every alias, and nothing else is sent anywhere.
    EXPECT_GT(config.find("<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>"), after);
    std::size_t count = 0;
    // Counts opening tags only, since a closing tag begins with "</". Together with the searches
    // above, this shows that no unexpected alias was written.
    for (std::size_t at = config.find("<alias"); at != std::string::npos;
         at = config.find("<alias", at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, c.aliases.size());
  }
}

// Covers the three places where outside text enters the XML: the family, its target and the path
// of the main configuration.
TEST(PageFontsTest, NamesAndThePathAreWrittenAsXmlText) {
  const std::vector<PageFontList> lists{{{"Fish & <Chips>"}, "Salt & <Vinegar>", "sans-serif"}};
  // Only the name starting with "Salt" counts as installed, so the list needs an alias and its
  // target is the Linux family rather than the generic one. That puts the special characters into
  // both elements.
  const std::string config = page_fonts_config(
      lists, [](std::string_view family) { return family.starts_with("Salt"); }, "/home/a&b/<fonts>.conf");
  EXPECT_NE(config.find("<family>Fish &amp; &lt;Chips&gt;</family>"), std::string::npos) << config;
  EXPECT_NE(config.find("<family>Salt &amp; &lt;Vinegar&gt;</family>"), std::string::npos) << config;
  EXPECT_NE(config.find(">/home/a&amp;b/&lt;fonts&gt;.conf</include>"), std::string::npos) << config;
}

// Sending a family to another font is only right while the page's lists are the ones above: a list
// that gained an installed family before its generic one would otherwise lose that font.
TEST(PageFontsTest, TheListsAreThoseThePageNames) {
  // Rebuilds a list as the page's sources write it, without the Linux family, which the page does
  // not name. With quoting on, only names containing a space get quotes, so the first list becomes
  // "Avenir Next", Avenir, "Helvetica Neue", sans-serif.
  const auto joined = [](const PageFontList &list, bool quoted) {
    std::string text;
    for (const std::string_view family : list.families) {
      const bool spaced = family.find(' ') != std::string_view::npos;
      text += (quoted && spaced ? "\"" + std::string(family) + "\"" : std::string(family)) + ", ";
    }
    return text + std::string(list.generic);
  };
  const std::vector<PageFontList> &lists = page_font_lists();
  ASSERT_EQ(lists.size(), 2U);
  const std::string body = joined(lists[0], true);
  const std::string monospace = joined(lists[1], false);
  const std::string labels = read_file(ISOQUAD_UI_SOURCE_DIR "/editor/stage/boxObjects.ts");
  EXPECT_NE(labels.find("\"" + monospace + "\""), std::string::npos);
  // The stylesheets name the body's list once and otherwise inherit it, or name the labels' list for
  // text that must be monospaced (a key to copy).
  std::size_t body_declarations = 0;
  for (auto entry = std::filesystem::recursive_directory_iterator(ISOQUAD_UI_SOURCE_DIR);
       entry != std::filesystem::recursive_directory_iterator(); ++entry) {
    const std::string name = entry->path().filename().string();
    if (entry->is_directory() && (name == "node_modules" || name == "dist")) {
      // Keeps the iterator from descending into this directory when it next advances; the continue
      // alone would only skip the directory entry itself.
      entry.disable_recursion_pending();
      continue;
    }
    if (entry->path().extension() != ".css") {
      continue;
    }
    const std::string path = entry->path().string();
    const std::string styles = read_file(path);
    for (std::size_t at = styles.find("font-family:"); at != std::string::npos;
         at = styles.find("font-family:", at + 1)) {
      // Takes the text from the property name up to, but not including, the semicolon. The
      // comparison below is exact, so a list that is spaced differently or broken over lines fails
      // even if it names the same fonts.
      const std::string value = styles.substr(at, styles.find(';', at) - at);
      SCOPED_TRACE(path + ": " + value);
      EXPECT_TRUE(value == "font-family: " + body || value == "font-family: inherit" ||
                  value == "font-family: " + monospace);
      body_declarations += value == "font-family: " + body ? 1 : 0;
    }
  }
  // Zero would mean the body no longer uses the first list, and more than one that a stylesheet
  // repeats it instead of inheriting.
  EXPECT_EQ(body_declarations, 1U);
}

} // namespace
} // namespace isoquad::shell
