// The SuperSource's look (art and borders) through the real daemon: read from the switcher, captured,
// stored in presets, refused with the field named when out of range, and recalled with the boxes on
// the simulated switcher and on isoquad-atem-sim in each protocol generation.

#include "daemon_process.hpp"

#include "model/records_json.hpp"
#include "simulator_process.hpp"
#include "switcher/atem/atem_switcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace isoquad::daemon::testing {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// A motion over `duration_ms`, every box over the whole of it, linear.
Json linear_motion(int duration_ms, const std::string &art_change = "start") {
  // The ids run 0 to 3, one entry per box. With no delay and the full duration for each, the boxes
  // start and stop together, so a sampled frame lies at one common fraction of the motion.
  Json boxes = Json::array();
  for (int box = 0; box < 4; ++box)
    boxes.push_back(
        {{"live", {{"id", box}}}, {"delayMs", 0}, {"durationMs", duration_ms}, {"easing", "linear"}});
  return {{"masterDurationMs", duration_ms}, {"artChangeAt", art_change}, {"boxes", boxes}};
}

// Starts a daemon over a folder of its own and talks to it over HTTP, so presets and settings
// never carry over between instances. The helpers that return void use ASSERT, which leaves only
// the helper: the calling test runs on after a failed connect or recall.
class LookDaemon {
public:
  // The kind of border is handed over in the environment when the process starts, so trying
  // another kind takes a new LookDaemon.
  explicit LookDaemon(const std::string &mock_borders = "super-source")
      : m_daemon(m_folder.path() / "presets", m_folder.path() / "settings.json",
                 {{"ISOQUAD_MOCK_BORDERS", mock_borders}}) {}

  Json get(const std::string &path) { return body_of(m_client->Get(path)); }
  // The result is empty when no answer arrived, so callers check it before they read status or
  // body.
  httplib::Result post(const std::string &path, const std::string &body) {
    return m_client->Post(path, body, "application/json");
  }
  httplib::Result put(const std::string &path, const std::string &body) {
    return m_client->Put(path, body, "application/json");
  }
  void connect_mock() { connect("mock"); }
  void connect(const std::string &host) {
    const auto connected = post("/api/v1/connection", Json{{"host", host}}.dump());
    ASSERT_TRUE(connected);
    ASSERT_EQ(connected->status, 200) << connected->body;
    // An accepted connection request does not mean the switcher is connected yet, so the status is
    // polled. The wait is up to 100 pauses of 20 ms, about 2 s plus the requests themselves.
    // Running out of attempts is not reported here; it shows in the caller's next check of the
    // state.
    for (int attempt = 0; attempt < 100 && get("/api/v1/status")["connection"] != "connected"; ++attempt)
      std::this_thread::sleep_for(20ms);
  }
  Json on_air(int id) {
    const Json state = get("/api/v1/state");
    for (const Json &source : state["superSources"]) {
      if (source["id"] == id)
        return source;
    }
    // An id the state does not list gives a JSON null rather than a failure, on which contains()
    // is false.
    return Json();
  }
  std::string create(const std::string &name, const Json &super_source, const Json &motion) {
    const auto created = post("/api/v1/presets",
                              Json{{"name", name}, {"superSource", super_source}, {"motion", motion}}.dump());
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded and the
    // test goes on. Without an answer the id is empty.
    EXPECT_TRUE(created && created->status == 201) << (created ? created->body : "no answer");
    return created ? Json::parse(created->body).value("id", "") : "";
  }
  void recall(const std::string &id) {
    const auto recalled = post("/api/v1/presets/" + id + "/recall", "");
    ASSERT_TRUE(recalled);
    ASSERT_EQ(recalled->status, 200) << recalled->body;
  }

private:
  // The order of these members matters: the daemon is started with paths inside the folder, and
  // the client is made from the running daemon. Destruction runs the other way, so the folder goes
  // last, after the process that uses it.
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
      // The two kinds are reported differently: the SuperSource's border key is present in each
      // case and null when there is none, whereas a box without a border lacks the key altogether.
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
    // The capture asked for SuperSource 1, so it is compared with the second entry of the state
    // read before it. as_stored brings the reported state into the form a preset holds.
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
  // Comparing the whole object also proves that no art or border was filled in for a preset that
  // came without them.
  EXPECT_EQ(Json::parse(plain->body)["superSource"], boxes_only);

  // One bad value: where it goes in the layout, as a JSON pointer, and the exact error text
  // expected back. The text names the field in dotted form, so "/boxes/2/border" is answered with
  // "superSource.boxes[2].border" and the first member found missing.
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
    // Each case starts from a fresh copy of a layout the switcher itself reported, so the one
    // changed field is the only reason for a refusal. The pointer also creates a member that is
    // not there yet, as with the border of box 2 on this mock, which has no box borders.
    Json wrong = layout;
    wrong[Json::json_pointer(refusal.pointer)] = refusal.value;
    const auto answer =
        daemon.post("/api/v1/presets", R"({"name":"Wrong","superSource":)" + wrong.dump() + "}");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(Json::parse(answer->body)["error"], refusal.error);
  }
  // Only "Plain" is in the library, so none of the refused presets was stored.
  EXPECT_EQ(daemon.get("/api/v1/presets").size(), 1u);
}

// The frames of a recall with a look, sampled as the state reports them, on the simulated switcher:
// the border appears at the start and widens with the boxes, the art's sources wait for the end the
// motion names; a preset without a look then moves the boxes and leaves the look.
TEST(Look, ARecallMovesTheLookWithTheBoxesAndAPresetWithoutOneLeavesIt) {
  LookDaemon daemon;
  daemon.connect_mock();
  // Taken before anything is recalled: it is both the base of the framed preset and the position
  // the second recall returns to.
  const Json start = as_stored(daemon.on_air(0));
  Json framed = start;
  framed["boxes"][0]["x"] = 0;
  framed["art"]["fillSource"] = 5;
  framed["art"]["placement"] = "foreground";
  framed["art"]["clip"] = 100;
  framed["border"]["enabled"] = true;
  framed["border"]["outerWidth"] = 1600;
  framed["border"]["hue"] = 1200;
  daemon.recall(daemon.create("Framed", framed, linear_motion(800, "end")));

  std::vector<Json> frames;
  // Polling does two jobs here: it waits for the recall to land exactly on the preset, and it
  // keeps each state seen on the way for the checks below.
  ASSERT_TRUE(wait_for(5s, [&] {
    frames.push_back(as_stored(daemon.on_air(0)));
    return frames.back() == framed;
  })) << frames.back().dump();
  int midway = 0;
  for (const Json &frame : frames) {
    const int width = frame["border"]["outerWidth"];
    // Frames at either end of the width say nothing about the movement, so they are skipped. What
    // remains was sampled while the border was widening.
    if (width == start["border"]["outerWidth"] || width == 1600)
      continue;
    ++midway;
    EXPECT_EQ(frame["border"]["enabled"], true) << "a border switched on shows from the start";
    EXPECT_EQ(frame["art"]["fillSource"], 3010) << "the art changes at the end";
    EXPECT_EQ(frame["art"]["placement"], "background");
    // The clip travels from 500 to 100 along with the boxes, unlike the sources: halfway through
    // it would be near 300. The bounds are strict because a frame with the width between its ends
    // must have the clip between its ends too.
    EXPECT_LT(frame["art"]["clip"].get<int>(), 500);
    EXPECT_GT(frame["art"]["clip"].get<int>(), 100);
  }
  // Without this check the loop above would pass even if the look had jumped straight to its end.
  EXPECT_GT(midway, 0) << "no frame between the ends was seen";

  const Json plain = without_look(Json{{"id", 0}, {"boxes", start["boxes"]}});
  daemon.recall(daemon.create("Plain", plain, linear_motion(300)));
  // The look is stripped before comparing, since the state still carries Framed's art and border
  // and would never equal a preset of boxes alone.
  EXPECT_TRUE(wait_for(5s, [&] { return without_look(daemon.on_air(0)) == plain; }));
  // The pause is longer than the 300 ms motion, so a late change to the look would have time to
  // show before the state is read.
  std::this_thread::sleep_for(400ms);
  const Json after = as_stored(daemon.on_air(0));
  EXPECT_EQ(after["art"], framed["art"]) << "a preset without a look leaves the look on air";
  EXPECT_EQ(after["border"], framed["border"]);
  const Json status = daemon.get("/api/v1/companion/status");
  EXPECT_EQ(status["superSources"][0]["livePresets"].size(), 1u) << "only Plain shows: Framed's boxes moved";
}

// One simulator setup: the label becomes part of the test's name, so it may hold only letters,
// digits and underscores, and super_source is the id the test works on.
struct GenerationCase {
  const char *label;
  std::vector<std::string> arguments;
  int super_source;
};

class LookOnTheSimulator : public ::testing::TestWithParam<GenerationCase> {};

// A recall ends exactly on the preset's look, as the daemon reports it and as the switcher itself
// holds it (read by a client of its own); then a preset without a look leaves it there.
TEST_P(LookOnTheSimulator, ARecallEndsExactlyOnThePresetsLookAndOneWithoutLeavesIt) {
  const GenerationCase &generation = GetParam();
  std::vector<std::string> arguments{"--port", "0"};
  arguments.insert(arguments.end(), generation.arguments.begin(), generation.arguments.end());
  // Port 0 lets the system pick a free port, which is then read back from the simulator. It is
  // declared before the daemon and so outlives it when the test ends.
  atem_sim::SimulatorProcess simulator(ISOQUAD_ATEM_SIM_BINARY, arguments);
  ASSERT_NE(simulator.port(), 0);
  LookDaemon daemon;
  daemon.connect("127.0.0.1:" + std::to_string(simulator.port()));
  const int id = generation.super_source;
  const Json start = as_stored(daemon.on_air(id));
  ASSERT_TRUE(start.contains("art")) << start.dump();

  Json target = start;
  for (int box = 0; box < 4; ++box) {
    target["boxes"][box]["enabled"] = true;
    // Each box gets its own values, so boxes mixed up on the way would be noticed: x is -1200,
    // -400, 400 and 1200, and size is 300, 350, 400 and 450.
    target["boxes"][box]["x"] = -1200 + 800 * box;
    target["boxes"][box]["size"] = 300 + 50 * box;
    if (target["boxes"][box].contains("border")) {
      Json &border = target["boxes"][box]["border"];
      // Box 0 keeps its border off while its other values still change, so a disabled border has
      // to be carried over exactly as well.
      border["enabled"] = box != 0;
      // These run from 65535 down to 65532, the very top of an unsigned 16-bit number, where a
      // signed or rounded value would no longer compare equal.
      border["outerWidthVertical"] = 65535 - box;
      border["innerWidthTop"] = 1000 * box;
      border["hue"] = 3500 + box;
      border["saturation"] = 1000;
    }
  }
  target["art"]["fillSource"] = 1;
  target["art"]["placement"] = "foreground";
  // Flipping the reported value guarantees a change whatever the simulator started with.
  target["art"]["preMultiplied"] = !start["art"]["preMultiplied"].get<bool>();
  target["art"]["gain"] = 999;
  if (target.contains("border")) {
    target["border"]["enabled"] = true;
    target["border"]["bevel"] = "out";
    target["border"]["outerWidth"] = 1600;
    target["border"]["hue"] = 3599;
    target["border"]["lightSourceDirection"] = 1;
  }
  daemon.recall(daemon.create("Framed", target, linear_motion(600)));
  EXPECT_TRUE(wait_for(10s, [&] { return as_stored(daemon.on_air(id)) == target; }))
      << daemon.on_air(id).dump();

  // The target is parsed into the daemon's own types so that it can be compared with what the
  // second client reads, without passing through the daemon's JSON report.
  const auto expected = super_source_from_json(target, "target");
  ASSERT_TRUE(expected) << expected.error().message;
  AtemSwitcher observer(simulator.port());
  ASSERT_TRUE(observer.connect("127.0.0.1").ok());
  // The observer learns the state over its own connection, which may lag behind the daemon's,
  // hence the wait instead of a single comparison.
  EXPECT_TRUE(wait_for(10s, [&] {
    return find_super_source_state(observer.super_sources(), id) ==
           SuperSourceState{id, expected->boxes, expected->look};
  })) << observer.last_error().value_or("");

  // The boxes alone: on a switcher with a border per box, a box's border is a part of the look.
  const Json plain = without_look(Json{{"id", id}, {"boxes", start["boxes"]}});
  daemon.recall(daemon.create("Plain", plain, linear_motion(200)));
  EXPECT_TRUE(wait_for(10s, [&] { return without_look(daemon.on_air(id)) == plain; }));
  std::this_thread::sleep_for(300ms);
  // The expected state is built from two sides: the boxes go back to the start, while art and
  // border stay as Framed left them. Copying the start's boxes also brings in their old borders,
  // so each box's border is put back from the target.
  EXPECT_EQ(as_stored(daemon.on_air(id)), [&] {
    Json kept = target;
    kept["boxes"] = start["boxes"];
    for (int box = 0; box < 4; ++box) {
      if (target["boxes"][box].contains("border"))
        kept["boxes"][box]["border"] = target["boxes"][box]["border"];
    }
    return kept;
  }());
}

// The same test runs once per setup. The two constellation cases load the same dump and differ
// only in the generation argument, which is what moves the borders to the boxes; the last case
// starts the simulator with no arguments beyond the port.
INSTANTIATE_TEST_SUITE_P(
    Generations, LookOnTheSimulator,
    ::testing::Values(
        GenerationCase{"before_8_0_art_and_border_share_a_command",
                       {"--dump", ISOQUAD_SOURCE_DIR "/testdata/atem/dumps/4me4k-v7.5.2.data"},
                       0},
        GenerationCase{"from_8_0_second_super_source",
                       {"--dump", ISOQUAD_SOURCE_DIR "/testdata/atem/dumps/constellation-v8.2.3.data"},
                       1},
        GenerationCase{"from_9_6_second_super_source_borders_per_box",
                       {"--dump", ISOQUAD_SOURCE_DIR "/testdata/atem/dumps/constellation-v8.2.3.data",
                        "--generation", "9.6"},
                       1},
        GenerationCase{"no_border_reported", {}, 0}),
    [](const auto &param_info) { return std::string(param_info.param.label); });

} // namespace
} // namespace isoquad::daemon::testing
