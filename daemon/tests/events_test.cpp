// GET /api/v1/events against the real daemon: a new stream is told the whole state, then every
// change as it happens, whoever made it (another panel on the switcher included); a client that
// stops reading is dropped without holding up a recall or anyone else; streams are bounded in
// number, survive the switcher's loss and end cleanly with the daemon.

#include "atem_connection_peer.hpp"
#include "daemon_process.hpp"
#include "event_client.hpp"
#include "model/records_json.hpp"
#include "simulator_process.hpp"
#include "switcher/atem/atem_switcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace isoquad::daemon::testing {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A recall body: every box moves to `target` over `duration_ms`, linearly, live.
std::string recall_body(const core::Layout &target, int duration_ms, const std::string &preset_id = "") {
  std::string boxes;
  for (int box = 0; box < 4; ++box)
    boxes += std::string(box ? "," : "") + R"({"live":{"id":)" + std::to_string(box) +
             R"(},"delayMs":0,"durationMs":)" + std::to_string(duration_ms) + R"(,"easing":"linear"})";
  return std::string("{") + (preset_id.empty() ? "" : R"("presetId":")" + preset_id + R"(",)") +
         R"("live":true,"superSource":)" + super_source_json(0, target).dump() +
         R"(,"motion":{"masterDurationMs":)" + std::to_string(duration_ms) + R"(,"boxes":[)" + boxes + "]}}";
}

core::Layout layout_of(const Json &record) { return super_source_from_json(record, "superSource")->boxes; }

class Events : public ::testing::Test {
protected:
  TemporaryDirectory m_folder;
  DaemonProcess m_daemon{m_folder.path() / "presets", m_folder.path() / "settings.json"};
  std::unique_ptr<httplib::Client> m_client = m_daemon.client();

  Json get(const std::string &path) { return body_of(m_client->Get(path)); }
  httplib::Result post(const std::string &path, const std::string &body) {
    return m_client->Post(path, body, "application/json");
  }
  void connect_mock() {
    const auto connected = post("/api/v1/connection", R"({"host":"mock"})");
    ASSERT_TRUE(connected);
    ASSERT_EQ(connected->status, 200) << connected->body;
  }
};

TEST_F(Events, ANewStreamIsToldEverythingThenEachChange) {
  connect_mock();
  EventClient stream(m_daemon.port());
  ASSERT_EQ(stream.status(), 200);
  const Json state = get("/api/v1/state");
  // The whole state, as GET reads it, within a moment of opening (the hub may still be looking at
  // the connection just made: what changes after the first events comes next).
  std::map<std::string, Json> told;
  std::vector<std::string> order;
  for (auto event = stream.next(2s); event; event = stream.next(300ms)) {
    const std::string key =
        event->name == "superSource" ? "superSource" + event->data["id"].dump() : event->name;
    if (!told.contains(key))
      order.push_back(key);
    told[key] = event->data;
  }
  EXPECT_EQ(order.front(), "status");
  EXPECT_EQ(told["status"]["connection"], "connected");
  EXPECT_EQ(told["inputs"], state["inputs"]);
  EXPECT_EQ(told["superSource0"], state["superSources"][0]);
  EXPECT_EQ(told["superSource1"], state["superSources"][1]);
  EXPECT_EQ(told["companion"], get("/api/v1/companion/status"));
  EXPECT_EQ(told["presets"], Json({{"revision", 0}}));

  // A preset stored, then recalled live: the library's revision, the recall's start, its frames,
  // its end and, once its layout is on air, the Companion status naming it.
  core::Layout target = layout_of(state["superSources"][0]);
  target[0].x += 600;
  target[2].size = 300;
  const auto created =
      post("/api/v1/presets", R"({"name":"Wide","superSource":)" + super_source_json(0, target).dump() + "}");
  ASSERT_EQ(created->status, 201);
  const std::string id = Json::parse(created->body)["id"];
  const auto revision = stream.next("presets", 3s);
  ASSERT_TRUE(revision);
  EXPECT_EQ(revision->data["revision"], 1);

  ASSERT_EQ(post("/api/v1/recalls", recall_body(target, 400, id))->status, 200);
  const auto started = stream.next("recall", 3s);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->data["state"], "started");
  EXPECT_EQ(started->data["presetId"], id);
  EXPECT_EQ(started->data["superSourceId"], 0);
  EXPECT_EQ(started->data["durationMs"], 400);
  int frames = 0;
  std::optional<StreamEvent> event;
  std::optional<StreamEvent> on_air;
  while ((event = stream.next(3s)) && event->name != "recall") {
    if (event->name == "superSource") {
      EXPECT_EQ(event->data["id"], 0);
      ++frames;
    }
    if (event->name == "companion")
      on_air = event;
  }
  ASSERT_TRUE(event) << "no end of the recall";
  EXPECT_EQ(event->data["state"], "finished");
  EXPECT_GE(frames, 2) << "the frames of a 400 ms recall, told as they are sent";
  EXPECT_LE(frames, 400 / 16 + 2) << "at most one a frame";
  // The last frame puts the preset's layout on air, and the Companion status with it.
  ASSERT_TRUE(on_air);
  EXPECT_EQ(on_air->data["verifiedPresetIds"], Json::array({id}));
  EXPECT_EQ(on_air->data["superSources"][0]["livePresets"][0]["name"], "Wide");
  EXPECT_EQ(layout_of(get("/api/v1/state")["superSources"][0]), target);
}

// Another panel on the same switcher moves a box: each move reaches the stream as it happens; a
// switcher that goes away and comes back is told as status, on the same stream.
TEST_F(Events, AnotherPanelsChangesAndTheSwitchersLossArriveOnTheSameStream) {
  auto simulator = std::make_unique<atem_sim::SimulatorProcess>(ISOQUAD_ATEM_SIM_BINARY,
                                                                std::vector<std::string>{"--port", "0"});
  const std::uint16_t port = simulator->port();
  ASSERT_NE(port, 0);
  const auto connected =
      post("/api/v1/connection", R"({"host":"127.0.0.1:)" + std::to_string(port) + R"("})");
  ASSERT_EQ(connected->status, 200) << connected->body;
  EventClient stream(m_daemon.port());
  ASSERT_EQ(stream.status(), 200);
  const auto first = stream.next("superSource", 3s);
  ASSERT_TRUE(first);
  core::Layout shown = layout_of(first->data);

  AtemSwitcher panel(port);
  ASSERT_TRUE(panel.connect("127.0.0.1").ok());
  const auto panel_ready = Clock::now() + 3s;
  while (panel.status().connection != ConnectionState::Connected && Clock::now() < panel_ready)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(panel.status().connection, ConnectionState::Connected);
  for (int move = 1; move <= 5; ++move) {
    SCOPED_TRACE("move " + std::to_string(move));
    shown[1].x = -1000 + 300 * move;
    shown[1].y = 200 - 50 * move;
    const SuperSourceFrame change{{{1, shown[1]}}, {}};
    ASSERT_TRUE(panel.apply_frame(0, change).ok());
    const auto told = stream.next("superSource", 2s);
    ASSERT_TRUE(told);
    EXPECT_EQ(layout_of(told->data)[1], shown[1]);
    std::this_thread::sleep_for(60ms);
  }

  // Killed: the daemon tries again and says why; started again on the same port: connected.
  simulator->kill_now();
  std::optional<StreamEvent> status;
  while ((status = stream.next("status", 10s)) && status->data["connection"] == "connected") {
  }
  ASSERT_TRUE(status) << "the loss was not told";
  EXPECT_EQ(status->data["connection"], "connecting");
  EXPECT_TRUE(status->data.contains("lastError") || status->data["connection"] == "connecting");
  simulator = std::make_unique<atem_sim::SimulatorProcess>(
      ISOQUAD_ATEM_SIM_BINARY, std::vector<std::string>{"--port", std::to_string(port)});
  ASSERT_EQ(simulator->port(), port);
  while ((status = stream.next("status", 15s)) && status->data["connection"] != "connected") {
  }
  ASSERT_TRUE(status) << "the reconnection was not told";
  EXPECT_EQ(status->data["connection"], "connected");
}

// atem-connection, as another panel on the switcher, switches a border on and colours it: the change
// reaches the stream in the SuperSource's record, which carries the art and the borders as the
// switcher has them, one for the SuperSource or one per box.
TEST_F(Events, AnotherPanelsBorderArrivesWithTheWholeLook) {
  struct Kind {
    const char *generation;
    bool per_box;
  };
  for (const Kind &kind : {Kind{"8.0", false}, Kind{"9.6", true}}) {
    SCOPED_TRACE(std::string("generation ") + kind.generation);
    atem_sim::SimulatorProcess simulator(ISOQUAD_ATEM_SIM_BINARY,
                                         {"--port", "0", "--dump",
                                          ISOQUAD_SOURCE_DIR "/testdata/atem/dumps/constellation-v8.2.3.data",
                                          "--generation", kind.generation});
    ASSERT_NE(simulator.port(), 0);
    const std::string port = std::to_string(simulator.port());
    const auto connected = post("/api/v1/connection", R"({"host":"127.0.0.1:)" + port + R"("})");
    ASSERT_EQ(connected->status, 200) << connected->body;
    EventClient stream(m_daemon.port());
    ASSERT_EQ(stream.status(), 200);
    // The stream opens on the state the daemon holds, which may still be the previous switcher's
    // until this one's has been read; the latest record of each SuperSource counts.
    std::map<int, Json> told;
    const auto this_generation = [&](const Json &record) {
      return record["border"].is_object() != kind.per_box;
    };
    while (told.size() < 2 || !this_generation(told.begin()->second) ||
           !this_generation(told.rbegin()->second)) {
      const auto event = stream.next("superSource", 5s);
      if (!event)
        break;
      told[event->data["id"].get<int>()] = event->data;
    }
    ASSERT_EQ(told.size(), 2u) << "both SuperSources are told";
    for (const auto &[id, record] : told) {
      SCOPED_TRACE("SuperSource " + std::to_string(id));
      EXPECT_TRUE(record["art"].is_object()) << record.dump();
      EXPECT_EQ(record["border"].is_object(), !kind.per_box) << record.dump();
      for (const Json &box : record["boxes"])
        EXPECT_EQ(box.contains("border"), kind.per_box) << box.dump();
    }

    const auto lines = atem_sim::run_atem_connection_peer("border " + port + " 1");
    ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "no output" : lines.front());
    EXPECT_EQ(Json::parse(lines.front()).value("perBox", !kind.per_box), kind.per_box) << lines.front();
    const auto shows_it = [&](const Json &record) {
      const Json &border = kind.per_box ? record["boxes"][1]["border"] : record["border"];
      return border.is_object() && border["enabled"] == true && border["hue"] == 1200 &&
             (kind.per_box || border["outerWidth"] == 300);
    };
    std::optional<StreamEvent> event;
    while ((event = stream.next("superSource", 5s)) && !(event->data["id"] == 1 && shows_it(event->data))) {
    }
    ASSERT_TRUE(event) << "the other panel's border was not told";
    EXPECT_EQ(event->data["art"], told[1]["art"]);
    EXPECT_EQ(without_look(event->data)["boxes"], without_look(told[1])["boxes"]) << "no box moved";
  }
}

// A client that stops reading fills what the kernel holds for it and is then dropped; meanwhile
// a recall runs its course exactly, and another stream is told every frame as before.
TEST_F(Events, AStalledStreamIsDroppedAndHoldsUpNothing) {
  connect_mock();
  EventClient stalled(m_daemon.port(), "127.0.0.1", 4096);
  ASSERT_EQ(stalled.status(), 200);
  EventClient reading(m_daemon.port());
  ASSERT_EQ(reading.status(), 200);
  ASSERT_TRUE(reading.next("presets", 3s));

  core::Layout target = layout_of(get("/api/v1/state")["superSources"][0]);
  for (core::BoxPose &box : target) {
    box.x = -box.x;
    box.size = 700;
  }
  constexpr int DURATION_MS = 8000;
  const auto started_at = Clock::now();
  ASSERT_EQ(post("/api/v1/recalls", recall_body(target, DURATION_MS))->status, 200);
  std::optional<StreamEvent> event;
  int frames = 0;
  while ((event = reading.next(3s)) && !(event->name == "recall" && event->data["state"] != "started")) {
    if (event->name == "superSource")
      ++frames;
  }
  ASSERT_TRUE(event);
  EXPECT_EQ(event->data["state"], "finished");
  const auto took = Clock::now() - started_at;
  EXPECT_LT(took, std::chrono::milliseconds(DURATION_MS) + 1s) << "the recall was held up";
  EXPECT_GE(frames, DURATION_MS / 40) << "the reading client was told the frames as they went";
  EXPECT_EQ(layout_of(get("/api/v1/state")["superSources"][0]), target);
  // The stalled client's connection was ended while the recall ran (its window closed within the
  // first second, and 5 s later it was dropped): what it finds is the end of the connection.
  EXPECT_TRUE(stalled.ended_within(3s));
}

// At most 64 streams; the next is refused with a reason; a closed one makes room again.
TEST_F(Events, StreamsAreBoundedInNumber) {
  std::vector<std::unique_ptr<EventClient>> streams;
  for (int index = 0; index < 64; ++index) {
    // From three computers: one address may hold only 32 connections.
    streams.push_back(
        std::make_unique<EventClient>(m_daemon.port(), "127.0.0." + std::to_string(60 + index % 3)));
    ASSERT_EQ(streams.back()->status(), 200) << "stream " << index;
  }
  EventClient refused(m_daemon.port(), "127.0.0.63");
  EXPECT_EQ(refused.status(), 503);
  EXPECT_EQ(Json::parse(refused.refusal())["error"],
            "64 event streams are open, the most the daemon serves; close one and try again");
  // A client that leaves is noticed within a second or so.
  streams.pop_back();
  int status = 0;
  for (const auto until = Clock::now() + 3s; status != 200 && Clock::now() < until;) {
    std::this_thread::sleep_for(250ms);
    status = EventClient(m_daemon.port(), "127.0.0.63").status();
  }
  EXPECT_EQ(status, 200);
  // The daemon still answers everything else.
  EXPECT_EQ(m_client->Get("/api/v1/status")->status, 200);
}

// With nothing to tell, a stream still hears from the daemon; and it ends, cleanly, when the
// daemon stops.
TEST_F(Events, AQuietStreamIsKeptAliveAndEndsWithTheDaemon) {
  EventClient stream(m_daemon.port());
  ASSERT_EQ(stream.status(), 200);
  ASSERT_TRUE(stream.next("presets", 3s));
  EXPECT_FALSE(stream.next(15500ms)) << "no event while nothing changes";
  EXPECT_GE(stream.comments(), 1) << "a keep-alive within 15 s";

  const auto stopping = Clock::now();
  EXPECT_EQ(m_daemon.stop(), 0);
  EXPECT_LT(Clock::now() - stopping, 1500ms);
  EXPECT_TRUE(stream.ended_within(1s));
}

} // namespace
} // namespace isoquad::daemon::testing
