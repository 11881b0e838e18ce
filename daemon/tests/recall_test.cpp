// Recalls on the simulated switcher, observed through GET /api/v1/state and the frame log.

#include "daemon_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace isoquad::daemon::testing {
namespace {

using Json = nlohmann::ordered_json;

class RecallTest : public ::testing::Test {
protected:
  TemporaryDirectory m_folder;
  std::filesystem::path m_frame_log = m_folder.path() / "frames.log";
  DaemonProcess m_daemon{m_folder.path() / "presets",
                         m_folder.path() / "settings.json",
                         {{"ISOQUAD_DAEMON_FRAME_LOG", m_frame_log.string()}}};
  std::unique_ptr<httplib::Client> m_client = m_daemon.client();

  void SetUp() override {
    ASSERT_TRUE(m_client->Post("/api/v1/connection", R"({"host":"mock"})", "application/json"));
    for (int attempt = 0; attempt < 100 && on_air_status() != "connected"; ++attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(on_air_status(), "connected");
  }
  std::string on_air_status() { return body_of(m_client->Get("/api/v1/status"))["connection"]; }
  // The boxes on air; the look has tests of its own.
  Json on_air() { return without_look(body_of(m_client->Get("/api/v1/state"))["superSources"][0]); }
  Json recall(const std::string &body, int expected_status = 200) {
    auto answer = m_client->Post("/api/v1/recalls", body, "application/json");
    EXPECT_TRUE(answer);
    if (!answer)
      return Json();
    EXPECT_EQ(answer->status, expected_status) << answer->body;
    return Json::parse(answer->body);
  }
  Json wait_for(const Json &layout, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Json seen = on_air();
    while (seen != layout && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      seen = on_air();
    }
    return seen;
  }
};

std::string motion_of(int master_ms) {
  std::string boxes;
  for (int box = 0; box < 4; ++box)
    boxes += std::string(box ? "," : "") + R"({"live":{"id":)" + std::to_string(box) +
             R"(},"delayMs":0,"durationMs":)" + std::to_string(master_ms) + R"(,"easing":"linear"})";
  return R"({"masterDurationMs":)" + std::to_string(master_ms) + R"(,"boxes":[)" + boxes + "]}";
}

TEST_F(RecallTest, AnimatesAndEndsExactlyOnTheTarget) {
  const Json start = on_air();
  const std::string target_text = R"({"id":0,"boxes":[)" + box_json(0, true, 5, 1234, -567, 333) + "," +
                                  box_json(1, false, 2, 800, 450, 500) + "," +
                                  box_json(2, true, 3, -800, -450, 500) + "," +
                                  box_json(3, true, 4, 800, -450, 500) + "]}";
  const Json target = Json::parse(target_text);
  // Boxes 2 and 3 of the target are as the simulated switcher starts; box 2 switches on.
  const Json answer = recall(R"({"presetId":"p","live":true,"superSource":)" + target_text + R"(,"motion":)" +
                             motion_of(600) + "}");
  ASSERT_EQ(answer["plan"]["actions"].size(), 4u);
  EXPECT_EQ(answer["plan"]["actions"][0]["action"], "source-cut");
  EXPECT_EQ(answer["plan"]["actions"][1]["action"], "exit");
  EXPECT_EQ(answer["plan"]["actions"][3]["action"], "unchanged");
  EXPECT_EQ(answer["live"], true);

  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const Json midway = on_air();
  EXPECT_NE(midway, start);
  EXPECT_NE(midway, target);
  EXPECT_EQ(wait_for(target, std::chrono::seconds(3)), target);
}

TEST_F(RecallTest, ARecallDuringARecallStartsFromTheLayoutOnAir) {
  const Json start = on_air();
  const Json moved_layout = [&] {
    Json layout = start;
    layout["boxes"][0]["x"] = 1600;
    return layout;
  }();
  recall(R"({"live":true,"superSource":)" + moved_layout.dump() + R"(,"motion":)" + motion_of(2000) + "}");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // Back to where it started: planned from the layout on air now, box 0 has to move back.
  const Json back =
      recall(R"({"live":true,"superSource":)" + start.dump() + R"(,"motion":)" + motion_of(300) + "}");
  EXPECT_EQ(back["plan"]["actions"][0]["action"], "move");
  EXPECT_EQ(back["plan"]["actions"][1]["action"], "unchanged");
  EXPECT_EQ(wait_for(start, std::chrono::seconds(3)), start);
  // The first recall was cancelled: box 0 stays back where it started.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(on_air(), start);
}

TEST_F(RecallTest, APreviewRecallNeverTouchesTheSwitcher) {
  const Json start = on_air();
  const Json answer = recall(R"({"live":false,"superSource":)" + layout_json(300) + "}");
  EXPECT_EQ(answer["live"], false);
  EXPECT_GT(answer["plan"]["changedBoxes"].get<int>(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(on_air(), start);
}

TEST_F(RecallTest, FramesFollowTheSettingsRate) {
  ASSERT_TRUE(m_client->Put("/api/v1/settings", R"({"frameRateHz":10})", "application/json"));
  Json target = on_air();
  target["boxes"][0]["x"] = 0;
  const Json answer =
      recall(R"({"live":true,"superSource":)" + target.dump() + R"(,"motion":)" + motion_of(500) + "}");
  EXPECT_EQ(answer["plan"]["frameRateHz"], 10);
  EXPECT_EQ(wait_for(target, std::chrono::seconds(3)), target);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::ifstream log(m_frame_log);
  std::vector<long long> due;
  long long recall_number = 0, frame = 0, due_us = 0, sent_us = 0;
  while (log >> recall_number >> frame >> due_us >> sent_us) {
    EXPECT_EQ(due_us, frame * 100000) << "frame " << frame;
    EXPECT_GE(sent_us, due_us);
    due.push_back(frame);
  }
  // Frames at 0, 100, ..., 500 ms; one may be skipped on a very busy machine, never added.
  EXPECT_GE(due.size(), 5u);
  EXPECT_LE(due.size(), 6u);
  ASSERT_FALSE(due.empty());
  EXPECT_EQ(due.back(), 5);
}

} // namespace
} // namespace isoquad::daemon::testing
