// The SuperSource's look (art and borders) through the real daemon: read from the switcher, captured,
// stored in presets and refused with the field named when out of range.

#include "daemon_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace isoquad::daemon::testing {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

class LookDaemon {
public:
  explicit LookDaemon(const std::string &mock_borders)
      : m_daemon(m_folder.path() / "presets", m_folder.path() / "settings.json",
                 {{"ISOQUAD_MOCK_BORDERS", mock_borders}}) {}

  Json get(const std::string &path) { return body_of(m_client->Get(path)); }
  httplib::Result post(const std::string &path, const std::string &body) {
    return m_client->Post(path, body, "application/json");
  }
  httplib::Result put(const std::string &path, const std::string &body) {
    return m_client->Put(path, body, "application/json");
  }
  void connect_mock() {
    const auto connected = post("/api/v1/connection", R"({"host":"mock"})");
    ASSERT_TRUE(connected);
    ASSERT_EQ(connected->status, 200) << connected->body;
    for (int attempt = 0; attempt < 100 && get("/api/v1/status")["connection"] != "connected"; ++attempt)
      std::this_thread::sleep_for(20ms);
  }

private:
  TemporaryDirectory m_folder;
  DaemonProcess m_daemon;
  std::unique_ptr<httplib::Client> m_client = m_daemon.client();
};

TEST(Look, EachKindOfBorderIsReportedCapturedAndStored) {
  struct Kind {
    const char *mock_borders;
    bool super_source_border;
    bool box_borders;
  };
  for (const Kind &kind :
       {Kind{"super-source", true, false}, Kind{"box", false, true}, Kind{"none", false, false}}) {
    SCOPED_TRACE(kind.mock_borders);
    LookDaemon daemon(kind.mock_borders);
    daemon.connect_mock();
    const Json state = daemon.get("/api/v1/state")["superSources"];
    ASSERT_EQ(state.size(), 2u);
    for (const Json &source : state) {
      EXPECT_EQ(
          source["art"],
          Json::parse(R"({"fillSource":3010,"keySource":3011,"placement":"background","preMultiplied":false,
                                "clip":500,"gain":700,"invertKey":false})"));
      EXPECT_EQ(source["border"].is_object(), kind.super_source_border) << source.dump();
      EXPECT_TRUE(source.contains("border")) << "null where the SuperSource has no border of its own";
      for (const Json &box : source["boxes"])
        EXPECT_EQ(box.contains("border"), kind.box_borders) << box.dump();
    }

    // Capture keeps the boxes and the whole look.
    const auto captured = daemon.post("/api/v1/presets/capture", R"({"name":"Look","superSourceId":1})");
    ASSERT_TRUE(captured);
    ASSERT_EQ(captured->status, 201) << captured->body;
    const Json record = Json::parse(captured->body);
    EXPECT_EQ(record["superSource"], as_stored(state[1]));
    const Json summary = daemon.get("/api/v1/presets")[0];
    EXPECT_EQ(summary["art"], state[1]["art"]);
    EXPECT_EQ(summary.contains("border"), kind.super_source_border);
    EXPECT_EQ(summary["boxes"], state[1]["boxes"]);

    // The library, as a show file gives it back, keeps the look as it was.
    const auto replaced = daemon.put("/api/v1/presets", R"({"presets":[)" + record.dump() + "]}");
    ASSERT_TRUE(replaced);
    ASSERT_EQ(replaced->status, 200) << replaced->body;
    EXPECT_EQ(daemon.get("/api/v1/presets/" + record["id"].get<std::string>()), record);
  }
}

TEST(Look, APresetsLookIsCheckedFieldByFieldAndAPresetWithoutOneStaysWithout) {
  LookDaemon daemon("super-source");
  daemon.connect_mock();
  Json layout = daemon.get("/api/v1/state")["superSources"][0];
  const Json boxes_only = Json{{"id", 0}, {"boxes", layout["boxes"]}};
  const auto plain =
      daemon.post("/api/v1/presets", R"({"name":"Plain","superSource":)" + boxes_only.dump() + "}");
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->status, 201) << plain->body;
  EXPECT_EQ(Json::parse(plain->body)["superSource"], boxes_only);

  struct Refusal {
    const char *pointer;
    Json value;
    const char *error;
  };
  for (const Refusal &refusal : {
           Refusal{"/border/hue", 3600, "superSource.border.hue must be an integer from 0 to 3599"},
           Refusal{"/border/bevel", "round",
                   R"(superSource.border.bevel must be "none", "inOut", "in" or "out")"},
           Refusal{"/art/clip", -1, "superSource.art.clip must be an integer from 0 to 1000"},
           Refusal{"/art/placement", "behind",
                   R"(superSource.art.placement must be "background" or "foreground")"},
           Refusal{"/boxes/2/border", Json{{"enabled", true}},
                   "superSource.boxes[2].border.outerWidthVertical is missing"},
       }) {
    SCOPED_TRACE(refusal.pointer);
    Json wrong = layout;
    wrong[Json::json_pointer(refusal.pointer)] = refusal.value;
    const auto answer =
        daemon.post("/api/v1/presets", R"({"name":"Wrong","superSource":)" + wrong.dump() + "}");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(Json::parse(answer->body)["error"], refusal.error);
  }
  EXPECT_EQ(daemon.get("/api/v1/presets").size(), 1u);
}

} // namespace
} // namespace isoquad::daemon::testing
