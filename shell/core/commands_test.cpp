/*
 * Exercises handle_command with a real CloseState and RecentFilesState, a temporary directory and
 * a FakeApplication that records what it is asked to do. The fixture builds a local-page context
 * over these objects; the tests send commands by name and check the reply, and where it matters
 * the state left behind. Refused or declined calls must leave the approval, the list and the exits
 * as they were.
 */
#include "shell/core/commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/core/test_support.hpp"

namespace isoquad::shell {
namespace {

using ::testing::ElementsAre;
using testing::FakeApplication;
using ::testing::HasSubstr;
using testing::TempDir;
using testing::write_file;

class CommandsTest : public ::testing::Test {
protected:
  std::optional<CommandReply> call(std::string_view name,
                                   const nlohmann::json &args = nlohmann::json::object()) {
    return handle_command(name, args, m_context);
  }

  // Declared first because the list's file and the picked paths below are built from it.
  TempDir m_temp;
  FakeApplication m_application;
  CloseState m_close_state;
  RecentFilesState m_recent{m_temp / "recent-files.json", {"/kept.isoquad"}};
  // What the native dialogs gave this run: one show file and one folder.
  std::vector<std::filesystem::path> m_picked{m_temp / "show \"1\".isoquad", m_temp / "picked-folder"};
  // Holds references and a span to the members above, so it must stay declared after them. Growing
  // `m_picked` later may reallocate it and leave the span dangling.
  CommandContext m_context{m_application, m_close_state, m_recent, PageOrigin::Local, m_picked};
};

TEST_F(CommandsTest, AppVersionIsTheBuildsVersion) {
  EXPECT_EQ(call("get_app_version"), (CommandReply{ReplyKind::Success, "1.0.5"}));
  // Arguments the command does not take are ignored.
  EXPECT_EQ(call("get_app_version", {{"path", 1}}), (CommandReply{ReplyKind::Success, "1.0.5"}));
}

TEST_F(CommandsTest, RecordRecentFileTakesAStringPath) {
  // The quotation marks in the name would reveal any escaping applied to the path on its way
  // through.
  const std::string show = (m_temp / "show \"1\".isoquad").string();
  EXPECT_EQ(call("record_recent_file", {{"path", show}}), (CommandReply{ReplyKind::Success, nullptr}));
  EXPECT_THAT(m_recent.entries(), ElementsAre(show, "/kept.isoquad"));
  ASSERT_EQ(m_application.m_installed.size(), 1u);

  // The path comes back exactly as it was passed, through the first "Open Recent" item.
  write_file(show, "{}");
  // The file had to be created first: with no listed entry present as a file, the answer is null.
  EXPECT_EQ(call("get_most_recent_file"), (CommandReply{ReplyKind::Success, show}));
  const std::optional<MenuEvent> event = dispatch_menu_event("file_open_recent_0", m_recent);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->payload, show);
}

TEST_F(CommandsTest, ABadPathArgumentIsRejectedAndTheListIsUntouched) {
  const std::vector<std::pair<std::string_view, nlohmann::json>> cases{
      {"missing", nlohmann::json::object()},
      {"other key", {{"Path", "/a.isoquad"}}},
      {"number", {{"path", 3}}},
      {"null", {{"path", nullptr}}},
      {"array", {{"path", {"/a.isoquad"}}}},
      {"object", {{"path", {{"value", "/a.isoquad"}}}}},
      {"not an object", nlohmann::json::array({"/a.isoquad"})},
  };
  for (const auto &[name, args] : cases) {
    const std::optional<CommandReply> reply = call("record_recent_file", args);
    ASSERT_TRUE(reply.has_value()) << name;
    EXPECT_EQ(reply->kind, ReplyKind::Error) << name;
    ASSERT_TRUE(reply->value.is_string()) << name;
    // Both error texts, for a missing key and for a wrong type, name the key in backquotes.
    EXPECT_THAT(reply->value.get<std::string>(), HasSubstr("`path`")) << name;
  }
  // Rejected calls neither alter the list in memory, nor install anything, nor write the list's
  // file.
  EXPECT_THAT(m_recent.entries(), ElementsAre("/kept.isoquad"));
  EXPECT_TRUE(m_application.m_installed.empty());
  EXPECT_FALSE(std::filesystem::exists(m_temp / "recent-files.json"));
}

TEST_F(CommandsTest, OnlyPickedOrListedPathsJoinTheRecentList) {
  struct Case {
    std::string_view name;
    std::string path;
    bool admitted;
  };
  // Rows run in order on one shared list, so admitted paths stay in it for the later rows. The
  // `..` row begins with the picked folder's text, yet resolves to `secret` beside that folder,
  // and must be refused.
  const std::vector<Case> cases{
      // admitted
      {"inside a picked folder", (m_temp / "picked-folder/b.isoquad").string(), true},
      {"already listed", "/kept.isoquad", true},
      {"already listed, spelt another way", "/./kept.isoquad", true},
      // refused: later runs could read them through the list
      {"never picked", "/etc/shadow", false},
      {"beside the picked file", (m_temp / "other.isoquad").string(), false},
      {"out of a picked folder by ..", (m_temp / "picked-folder/../secret").string(), false},
      {"empty", "", false},
  };
  for (const Case &item : cases) {
    const std::optional<CommandReply> reply = call("record_recent_file", {{"path", item.path}});
    ASSERT_TRUE(reply.has_value()) << item.name;
    if (item.admitted) {
      EXPECT_EQ(reply->kind, ReplyKind::Success) << item.name;
      // The newest entry is in front and keeps the spelling it was passed with: `/./kept.isoquad`
      // is not shortened.
      EXPECT_EQ(m_recent.entries().front(), item.path) << item.name;
    } else {
      EXPECT_EQ(reply->kind, ReplyKind::Error) << item.name;
      EXPECT_THAT(reply->value.get<std::string>(), HasSubstr("not chosen in a dialog")) << item.name;
      EXPECT_THAT(m_recent.entries(), ::testing::Not(::testing::Contains(item.path))) << item.name;
    }
  }
}

TEST_F(CommandsTest, ARemotePageGetsOnlyRefusals) {
  CommandContext remote{m_application, m_close_state, m_recent, PageOrigin::Remote, m_picked};
  // A picked path would be admitted from the local page, so a refusal here can only come from the
  // origin.
  const std::string picked = m_picked.front().string();
  for (const std::string_view name :
       {"get_most_recent_file", "record_recent_file", "approve_close", "approve_quit", "get_app_version"}) {
    const std::optional<CommandReply> reply = handle_command(name, {{"path", picked}}, remote);
    ASSERT_TRUE(reply.has_value()) << name;
    EXPECT_EQ(reply->kind, ReplyKind::Error) << name;
    EXPECT_THAT(reply->value.get<std::string>(), HasSubstr("remote page")) << name;
  }
  EXPECT_FALSE(m_close_state.approved());
  EXPECT_TRUE(m_application.m_exits.empty());
  EXPECT_THAT(m_recent.entries(), ElementsAre("/kept.isoquad"));
}

TEST_F(CommandsTest, AFailedRecordingAnswersTheErrorText) {
  // A directory in the place of the list's file makes the recording fail. The path is already
  // listed, so it passes admission and the error comes from the recording itself.
  std::filesystem::create_directory(m_temp / "recent-files.json");
  EXPECT_EQ(call("record_recent_file", {{"path", "/kept.isoquad"}}),
            (CommandReply{ReplyKind::Error, "Is a directory"}));
}

TEST_F(CommandsTest, MostRecentFileIsNullWhenNoEntryIsAFile) {
  // The fixture lists `/kept.isoquad` but does not create it.
  EXPECT_EQ(call("get_most_recent_file"), (CommandReply{ReplyKind::Success, nullptr}));
}

TEST_F(CommandsTest, TheDaemonPortNoticeIsNullUntilTheStartUpLeftOne) {
  EXPECT_EQ(call("get_daemon_port_notice"), (CommandReply{ReplyKind::Success, nullptr}));
  // The context holds only a view; the string literal outlives it.
  m_context.daemon_port_notice = "Another program (nginx, process 7) holds the daemon's port 8090";
  EXPECT_EQ(
      call("get_daemon_port_notice"),
      (CommandReply{ReplyKind::Success, "Another program (nginx, process 7) holds the daemon's port 8090"}));
}

TEST_F(CommandsTest, ApprovalsReachTheCloseStateAndTheApplication) {
  EXPECT_EQ(call("approve_close"), (CommandReply{ReplyKind::Success, nullptr}));
  EXPECT_TRUE(m_close_state.approved());
  EXPECT_TRUE(m_application.m_exits.empty());

  EXPECT_EQ(call("approve_quit"), (CommandReply{ReplyKind::Success, nullptr}));
  EXPECT_THAT(m_application.m_exits, ElementsAre(0));
  // Quitting does not use up the approval given before it; only a close request takes it.
  EXPECT_TRUE(m_close_state.approved());
  EXPECT_TRUE(m_application.m_events.empty());
}

TEST_F(CommandsTest, OtherNamesAreDeclinedWithoutTouchingTheState) {
  // Near misses in case, a trailing space, a longer and a shorter name, and the empty string:
  // matching is exact.
  for (const std::string_view name : {"Get_App_Version", "get_app_version ", "record_recent_files", "",
                                      "approve", "dialog.open", "fs.read_text_file", "plugin:app|version"}) {
    EXPECT_FALSE(is_app_command(name)) << name;
    EXPECT_EQ(call(name, {{"path", "/x"}}), std::nullopt) << name;
  }
  EXPECT_FALSE(m_close_state.approved());
  EXPECT_THAT(m_recent.entries(), ElementsAre("/kept.isoquad"));
  EXPECT_TRUE(m_application.m_exits.empty());
}

} // namespace
} // namespace isoquad::shell
