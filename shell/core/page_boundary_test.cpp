/*
 * Runs tables of addresses and drops through the two checks that guard the window's page. Each row
 * states its expected outcome, and a failure prints the address or the row's name.
 */
#include "shell/core/page_boundary.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace isoquad::shell {
namespace {

using ::testing::HasSubstr;

TEST(PageBoundaryTest, OnlyThePagesOwnAddressesAreLocal) {
  struct Case {
    std::string_view uri;
    bool local;
  };
  const std::vector<Case> cases{
      // the page and its files
      {"isoquad://localhost/index.html", true},
      {"isoquad://localhost/assets/index-3f2a.js", true},
      {"isoquad://localhost/", true},
      // anything that would replace it
      {"file:///etc/hostname", false},
      {"file:///home/op/shows/a.isoquad", false},
      {"https://example.com/", false},
      {"http://127.0.0.1:8090/api/v1/status", false},
      {"data:text/html,<p>x</p>", false},
      {"blob:isoquad://localhost/7b1e", false},
      {"about:blank", false},
      {"", false},
      // look-alikes
      {"isoquad://localhost.example/index.html", false},
      {"isoquad://localhost", false},
      {"ISOQUAD://localhost/index.html", false},
      {"isoquad://evil/isoquad://localhost/", false},
  };
  for (const Case &item : cases) {
    EXPECT_EQ(is_local_page_uri(item.uri, "isoquad://localhost/"), item.local) << item.uri;
  }
  // The prefix is a parameter, so another origin works the same way; with an empty prefix nothing
  // is local.
  EXPECT_TRUE(is_local_page_uri("http://127.0.0.1:5173/src/main.tsx", "http://127.0.0.1:5173/"));
  EXPECT_FALSE(is_local_page_uri("isoquad://localhost/index.html", ""));
}

TEST(PageBoundaryTest, OneDroppedShowFileOpensAndEverythingElseIsRefusedWithAReason) {
  struct Case {
    std::string_view name;
    std::vector<DroppedItem> items;
    // A value means the drop must open this exact path; nullopt means it must be refused with a
    // message containing message_part.
    std::optional<std::string> opens;
    std::string_view message_part;
  };
  const std::vector<Case> cases{
      {"a show", {"/home/op/shows/Friday.isoquad"}, "/home/op/shows/Friday.isoquad", ""},
      {"upper-case extension", {"/home/op/LATE.ISOQUAD"}, "/home/op/LATE.ISOQUAD", ""},
      {"a preset file", {"/home/op/preset.json"}, std::nullopt, "preset.json is not an Isoquad show"},
      {"a picture", {"/home/op/still.png"}, std::nullopt, "still.png is not an Isoquad show"},
      {"only the extension", {"/home/op/.isoquad"}, std::nullopt, "is not an Isoquad show"},
      {"extension inside the name", {"/home/op/a.isoquad.txt"}, std::nullopt, "a.isoquad.txt"},
      {"a web address", {std::nullopt}, std::nullopt, "on this computer"},
      {"two shows", {"/a.isoquad", "/b.isoquad"}, std::nullopt, "one show file at a time; 2 items"},
      {"nothing usable", {}, std::nullopt, "Nothing"},
  };
  for (const Case &item : cases) {
    const DropVerdict verdict = judge_drop(item.items);
    if (item.opens) {
      // The ASSERT stops the test on the wrong alternative, since std::get on the next line would
      // otherwise throw.
      ASSERT_TRUE(std::holds_alternative<OpenDroppedShow>(verdict)) << item.name;
      EXPECT_EQ(std::get<OpenDroppedShow>(verdict).path, *item.opens) << item.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<RefusedDrop>(verdict)) << item.name;
      EXPECT_THAT(std::get<RefusedDrop>(verdict).message, HasSubstr(item.message_part)) << item.name;
    }
  }
}

} // namespace
} // namespace isoquad::shell
