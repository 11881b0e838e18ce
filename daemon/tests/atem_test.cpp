// The daemon driving a switcher over the ATEM protocol: the real isoquad-daemon talks to the real
// isoquad-atem-sim over loopback UDP, both on free ports, and is observed over HTTP. What the
// switcher itself holds is read back by a second client of the simulator.

#include "daemon_process.hpp"

#include "model/records_json.hpp"
#include "simulator_process.hpp"
#include "switcher/atem/atem_switcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sys/wait.h>
#include <thread>

namespace isoquad::daemon::testing {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char *PRODUCT = "ATEM Television Studio HD8";

class Simulator : public atem_sim::SimulatorProcess {
public:
  explicit Simulator(std::vector<std::string> arguments)
      : atem_sim::SimulatorProcess(ISOQUAD_ATEM_SIM_BINARY, std::move(arguments)) {}
};

std::string address_of(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

std::string connection_body(const std::string &host) { return R"({"host":")" + host + R"("})"; }

// Every box moves, one changes its input, one switches off and one gains a crop.
core::Layout target_from(const core::Layout &on_air) {
  core::Layout target = on_air;
  for (std::size_t index = 0; index < target.size(); ++index) {
    const int step = static_cast<int>(index);
    target[index].enabled = index != 3;
    target[index].x = -1200 + 800 * step;
    target[index].y = 500 - 300 * step;
    target[index].size = 300 + 50 * step;
  }
  target[1].source = 2;
  target[2].crop = core::Crop{1800, 0, 2400, 3000};
  return target;
}

std::string recall_body(const core::Layout &target, int duration_ms, int super_source = 0) {
  std::string boxes;
  for (int box = 0; box < 4; ++box)
    boxes += std::string(box ? "," : "") + R"({"live":{"id":)" + std::to_string(box) +
             R"(},"delayMs":0,"durationMs":)" + std::to_string(duration_ms) + R"(,"easing":"linear"})";
  return R"({"live":true,"superSource":)" + super_source_json(super_source, target).dump() +
         R"(,"motion":{"masterDurationMs":)" + std::to_string(duration_ms) + R"(,"boxes":[)" + boxes + "]}}";
}

class AtemDaemonTest : public ::testing::Test {
protected:
  TemporaryDirectory m_folder;
  std::unique_ptr<DaemonProcess> m_daemon =
      std::make_unique<DaemonProcess>(m_folder.path() / "presets", m_folder.path() / "settings.json");
  std::unique_ptr<httplib::Client> m_client = m_daemon->client();

  httplib::Result connect(const std::string &host) {
    return m_client->Post("/api/v1/connection", connection_body(host), "application/json");
  }
  Json get(const std::string &path) { return body_of(m_client->Get(path)); }
  // The boxes on air; the look has tests of its own.
  Json on_air() { return without_look(get("/api/v1/state")["superSources"][0]); }
  bool daemon_running() const { return ::waitpid(m_daemon->pid(), nullptr, WNOHANG) == 0; }
};

TEST_F(AtemDaemonTest, ConnectsReadsTheStateCapturesAndLeavesForTheSimulatedSwitcher) {
  // One slot: a client after the daemon gets in only once the daemon has said goodbye. The
  // delay keeps the attempt visible as "connecting" for a while.
  Simulator simulator({"--port", "0", "--max-clients", "1", "--delay", "100"});
  ASSERT_NE(simulator.port(), 0);
  const std::string address = address_of(simulator.port());

  auto answer = std::async(std::launch::async, [&] {
    auto client = m_daemon->client();
    return client->Post("/api/v1/connection", connection_body(address), "application/json");
  });
  bool seen_connecting = false;
  while (!seen_connecting && answer.wait_for(2ms) != std::future_status::ready)
    seen_connecting = get("/api/v1/status")["connection"] == "connecting";
  EXPECT_TRUE(seen_connecting);
  const auto connected = answer.get();
  ASSERT_TRUE(connected);
  ASSERT_EQ(connected->status, 200) << connected->body;
  const Json status = Json::parse(connected->body);
  EXPECT_EQ(status["connection"], "connected");
  EXPECT_EQ(status["mode"], "atem");
  EXPECT_EQ(status["productIdentifier"], PRODUCT);
  EXPECT_EQ(status["apiVersion"], "2.30");
  EXPECT_EQ(status["host"], address);
  EXPECT_EQ(get("/api/v1/settings")["atemHost"], address);

  // Inputs from InPr (only those a box can show), the SuperSource from SSBP.
  const Json state = get("/api/v1/state");
  ASSERT_FALSE(state["inputs"].empty());
  EXPECT_EQ(state["inputs"][0]["id"], 0);
  EXPECT_EQ(state["inputs"][0]["longName"], "Black");
  for (const Json &input : state["inputs"])
    EXPECT_NE(input["id"], 10010) << "Program cannot fill a SuperSource box";
  ASSERT_EQ(state["superSources"].size(), 1u);
  const Json &box = state["superSources"][0]["boxes"][0];
  EXPECT_EQ(box["x"], -758);
  EXPECT_EQ(box["y"], 425);
  EXPECT_EQ(box["size"], 417);

  const auto captured =
      m_client->Post("/api/v1/presets/capture", R"({"name":"From the switcher"})", "application/json");
  ASSERT_TRUE(captured);
  ASSERT_EQ(captured->status, 201) << captured->body;
  EXPECT_EQ(Json::parse(captured->body)["superSource"], as_stored(state["superSources"][0]));
  EXPECT_EQ(Json::parse(captured->body)["source"]["productIdentifier"], PRODUCT);

  // This model has one SuperSource: the second is refused, saying so, and nothing is stored.
  const auto second_capture =
      m_client->Post("/api/v1/presets/capture", R"({"name":"Second","superSourceId":1})", "application/json");
  ASSERT_TRUE(second_capture);
  EXPECT_EQ(second_capture->status, 409);
  EXPECT_EQ(Json::parse(second_capture->body)["error"],
            "cannot capture: the switcher has no SuperSource with id 1");
  const core::Layout layout = super_source_from_json(state["superSources"][0], "state")->boxes;
  const auto second_recall =
      m_client->Post("/api/v1/recalls", recall_body(layout, 100, 1), "application/json");
  ASSERT_TRUE(second_recall);
  EXPECT_EQ(second_recall->status, 409);
  EXPECT_EQ(Json::parse(second_recall->body)["error"],
            "cannot recall: the switcher has no SuperSource with id 1");
  EXPECT_EQ(get("/api/v1/presets").size(), 1u);

  const auto simulated = connect("mock");
  ASSERT_TRUE(simulated);
  ASSERT_EQ(simulated->status, 200) << simulated->body;
  EXPECT_EQ(Json::parse(simulated->body)["mode"], "mock");
  EXPECT_EQ(Json::parse(simulated->body)["connection"], "connected");
  AtemSwitcher observer(simulator.port());
  ASSERT_TRUE(observer.connect("127.0.0.1").ok());
  EXPECT_TRUE(wait_for(3s, [&] { return observer.status().connection == ConnectionState::Connected; }))
      << observer.last_error().value_or("still connecting");
}

TEST_F(AtemDaemonTest, TheSecondSuperSourceOfALargerSwitcherIsRecalledAndCapturedOnItsOwn) {
  Simulator simulator(
      {"--port", "0", "--dump", ISOQUAD_SOURCE_DIR "/testdata/atem/dumps/constellation-v8.2.3.data"});
  ASSERT_NE(simulator.port(), 0);
  const auto connected = connect(address_of(simulator.port()));
  ASSERT_TRUE(connected);
  ASSERT_EQ(connected->status, 200) << connected->body;
  const Json before = get("/api/v1/state")["superSources"];
  ASSERT_EQ(before.size(), 2u) << before.dump();
  ASSERT_EQ(before[1]["id"], 1);
  auto first = super_source_from_json(before[0], "state");
  auto second = super_source_from_json(before[1], "state");
  ASSERT_TRUE(first && second);

  const core::Layout target = target_from(second->boxes);
  const auto recall = m_client->Post("/api/v1/recalls", recall_body(target, 600, 1), "application/json");
  ASSERT_TRUE(recall);
  ASSERT_EQ(recall->status, 200) << recall->body;
  // What the switcher itself holds, read by a client of its own: the second moved, the first not.
  AtemSwitcher observer(simulator.port());
  ASSERT_TRUE(observer.connect("127.0.0.1").ok());
  EXPECT_TRUE(wait_for(10s, [&] { return find_super_source(observer.super_sources(), 1) == target; }))
      << observer.last_error().value_or("");
  EXPECT_EQ(find_super_source(observer.super_sources(), 0), first->boxes);
  EXPECT_EQ(get("/api/v1/state")["superSources"][0], before[0]);

  const auto captured =
      m_client->Post("/api/v1/presets/capture", R"({"name":"Second","superSourceId":1})", "application/json");
  ASSERT_TRUE(captured);
  ASSERT_EQ(captured->status, 201) << captured->body;
  const Json record = Json::parse(captured->body);
  EXPECT_EQ(without_look(record["superSource"]), super_source_json(1, target));
  EXPECT_EQ(record["superSource"]["art"], before[1]["art"]);
  EXPECT_EQ(record["superSource"]["border"], before[1]["border"]);
  EXPECT_EQ(get("/api/v1/companion/status")["verifiedPresetIds"], Json::array({record["id"]}));
}

struct RecallCase {
  const char *label;
  std::vector<std::string> arguments;
};

class AtemDaemonRecall : public AtemDaemonTest, public ::testing::WithParamInterface<RecallCase> {};

TEST_P(AtemDaemonRecall, EndsExactlyOnTheTargetTheSwitcherHolds) {
  std::vector<std::string> arguments{"--port", "0"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  Simulator simulator(arguments);
  ASSERT_NE(simulator.port(), 0);
  const auto connected = connect(address_of(simulator.port()));
  ASSERT_TRUE(connected);
  ASSERT_EQ(connected->status, 200) << connected->body;

  auto from = super_source_from_json(on_air(), "state");
  ASSERT_TRUE(from) << from.error().message;
  const core::Layout target = target_from(from->boxes);
  const auto recall = m_client->Post("/api/v1/recalls", recall_body(target, 1000), "application/json");
  ASSERT_TRUE(recall);
  ASSERT_EQ(recall->status, 200) << recall->body;
  EXPECT_EQ(Json::parse(recall->body)["plan"]["changedBoxes"], 4);

  const Json expected = super_source_json(0, target);
  EXPECT_TRUE(wait_for(10s, [&] { return on_air() == expected; })) << on_air().dump();
  AtemSwitcher observer(simulator.port());
  ASSERT_TRUE(observer.connect("127.0.0.1").ok());
  EXPECT_TRUE(wait_for(10s, [&] { return find_super_source(observer.super_sources(), 0) == target; }))
      << observer.last_error().value_or("");
  EXPECT_EQ(get("/api/v1/status")["connection"], "connected");
}

INSTANTIATE_TEST_SUITE_P(Networks, AtemDaemonRecall,
                         ::testing::Values(RecallCase{"clean", {}},
                                           RecallCase{"loss_10_percent_delay_50ms",
                                                      {"--drop", "10", "--delay", "50", "--seed", "7"}},
                                           RecallCase{"layout_before_protocol_2_28",
                                                      {"--dump", ISOQUAD_SOURCE_DIR
                                                       "/testdata/atem/dumps/4me4k-v7.5.2.data"}}),
                         [](const auto &param_info) { return std::string(param_info.param.label); });

// How the switcher comes back after it was killed: after the daemon noticed the loss, or at once,
// while the daemon still holds a session the new process never heard of.
enum class Return { AfterTheLossIsNoticed, BeforeTheLossIsNoticed };

TEST_F(AtemDaemonTest, ASwitcherKilledAndStartedAgainIsReconnectedWithoutARequestTwiceInARow) {
  auto simulator = std::make_unique<Simulator>(std::vector<std::string>{"--port", "0"});
  const std::uint16_t port = simulator->port();
  ASSERT_NE(port, 0);
  const std::string address = address_of(port);
  const auto connected = connect(address);
  ASSERT_TRUE(connected);
  ASSERT_EQ(connected->status, 200) << connected->body;
  auto read = super_source_from_json(on_air(), "state");
  ASSERT_TRUE(read);
  const core::Layout from = read->boxes;

  for (const Return comeback : {Return::AfterTheLossIsNoticed, Return::BeforeTheLossIsNoticed}) {
    SCOPED_TRACE(comeback == Return::AfterTheLossIsNoticed ? "after the loss is noticed"
                                                           : "before the loss is noticed");
    // A long recall is under way when the switcher goes.
    const auto recall =
        m_client->Post("/api/v1/recalls", recall_body(target_from(from), 8000), "application/json");
    ASSERT_TRUE(recall);
    ASSERT_EQ(recall->status, 200) << recall->body;
    std::this_thread::sleep_for(300ms);
    simulator->kill_now();
    if (comeback == Return::BeforeTheLossIsNoticed)
      simulator = std::make_unique<Simulator>(std::vector<std::string>{"--port", std::to_string(port)});

    Json status;
    ASSERT_TRUE(wait_for(15s, [&] {
      status = get("/api/v1/status");
      return status["connection"] != "connected";
    }));
    EXPECT_EQ(status["connection"], "connecting") << status.dump();
    EXPECT_EQ(status["mode"], "atem");
    EXPECT_EQ(status["host"], address);
    EXPECT_EQ(status["lastError"], "no answer from the switcher for 5 s; a recall was under way and the "
                                   "switcher may not show its end");
    EXPECT_TRUE(daemon_running());
    EXPECT_EQ(get("/api/v1/state")["inputs"], Json::array());

    if (comeback == Return::AfterTheLossIsNoticed) {
      // Refused while the switcher is away, saying why.
      const auto refused = m_client->Post("/api/v1/recalls", recall_body(from, 500), "application/json");
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->status, 409);
      EXPECT_EQ(Json::parse(refused->body)["error"],
                "cannot recall: the switcher " + address +
                    " is reconnecting (no answer from the switcher for 5 s; a recall was under way and the "
                    "switcher may not show its end)");
      simulator = std::make_unique<Simulator>(std::vector<std::string>{"--port", std::to_string(port)});
    }
    ASSERT_EQ(simulator->port(), port);

    ASSERT_TRUE(wait_for(15s, [&] {
      status = get("/api/v1/status");
      return status["connection"] == "connected";
    })) << status.dump();
    EXPECT_EQ(status["productIdentifier"], PRODUCT);
    EXPECT_FALSE(status.contains("lastError"));
    // The state is the one the new switcher holds, not the frames sent before it went.
    EXPECT_EQ(on_air(), super_source_json(0, from));
    EXPECT_FALSE(get("/api/v1/state")["inputs"].empty());
  }
  // The connection is whole again: a recall reaches the switcher.
  const core::Layout target = target_from(from);
  const auto recall = m_client->Post("/api/v1/recalls", recall_body(target, 200), "application/json");
  ASSERT_TRUE(recall);
  ASSERT_EQ(recall->status, 200) << recall->body;
  AtemSwitcher observer(port);
  ASSERT_TRUE(observer.connect("127.0.0.1").ok());
  EXPECT_TRUE(wait_for(10s, [&] { return find_super_source(observer.super_sources(), 0) == target; }));
}

TEST_F(AtemDaemonTest, ChoosingTheSimulatedSwitcherStopsTheRetriesForALostOne) {
  auto simulator = std::make_unique<Simulator>(std::vector<std::string>{"--port", "0", "--max-clients", "1"});
  const std::uint16_t port = simulator->port();
  ASSERT_NE(port, 0);
  const auto connected = connect(address_of(port));
  ASSERT_TRUE(connected);
  ASSERT_EQ(connected->status, 200) << connected->body;
  simulator->kill_now();
  ASSERT_TRUE(wait_for(15s, [&] { return get("/api/v1/status")["connection"] == "connecting"; }));

  const auto simulated = connect("mock");
  ASSERT_TRUE(simulated);
  ASSERT_EQ(simulated->status, 200) << simulated->body;
  simulator = std::make_unique<Simulator>(
      std::vector<std::string>{"--port", std::to_string(port), "--max-clients", "1"});
  ASSERT_EQ(simulator->port(), port);
  // Longer than the longest wait between attempts: a daemon still trying would hold the one slot.
  std::this_thread::sleep_for(7s);
  AtemSwitcher observer(port);
  ASSERT_TRUE(observer.connect("127.0.0.1").ok());
  EXPECT_TRUE(wait_for(3s, [&] { return observer.status().connection == ConnectionState::Connected; }))
      << observer.last_error().value_or("still connecting");
  const Json status = get("/api/v1/status");
  EXPECT_EQ(status["mode"], "mock");
  EXPECT_EQ(status["connection"], "connected");
}

TEST_F(AtemDaemonTest, AHostThatDoesNotAnswerIsAClearErrorAndIsConnectedOnceItAnswers) {
  // A port nobody listens on: bound for a moment, then free.
  std::uint16_t port = 0;
  {
    asio::io_context io;
    asio::ip::udp::socket probe(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    port = probe.local_endpoint().port();
  }
  const auto started = Clock::now();
  const auto answer = connect(address_of(port));
  ASSERT_TRUE(answer);
  EXPECT_LE(Clock::now() - started, 6s);
  EXPECT_EQ(answer->status, 503);
  const std::string reason = "the switcher did not answer within 5 s";
  EXPECT_EQ(Json::parse(answer->body)["error"], "cannot connect to " + address_of(port) + ": " + reason);
  Json status = get("/api/v1/status");
  EXPECT_EQ(status["mode"], "atem");
  EXPECT_EQ(status["connection"], "connecting");
  EXPECT_EQ(status["lastError"], reason);
  EXPECT_EQ(get("/api/v1/state")["inputs"], Json::array());
  const auto refused =
      m_client->Post("/api/v1/recalls", recall_body(target_from(core::Layout{}), 500), "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 409);
  EXPECT_EQ(Json::parse(refused->body)["error"],
            "cannot recall: the switcher " + address_of(port) + " is reconnecting (" + reason + ")");

  // The named switcher is still tried: once it answers, it is connected without a request.
  Simulator simulator({"--port", std::to_string(port)});
  ASSERT_EQ(simulator.port(), port);
  EXPECT_TRUE(wait_for(15s, [&] {
    status = get("/api/v1/status");
    return status["connection"] == "connected";
  })) << status.dump();
  EXPECT_EQ(status["productIdentifier"], PRODUCT);
  EXPECT_FALSE(get("/api/v1/state")["inputs"].empty());
}

TEST(RememberedSwitcher, ANameThatDoesNotResolveYetStaysNamedUntilAnotherSwitcherIsChosen) {
  // The daemon starts before the network can resolve the switcher's name: it must neither
  // forget the switcher nor pretend to be connected to it.
  TemporaryDirectory folder;
  std::ofstream(folder.path() / "settings.json") << R"({"frameRateHz":25,"atemHost":"switcher.invalid"})";
  DaemonProcess daemon(folder.path() / "presets", folder.path() / "settings.json");
  const auto client = daemon.client();
  const auto status = [&] { return body_of(client->Get("/api/v1/status")); };
  const std::string unresolved = "cannot find the switcher switcher.invalid: ";

  Json waiting = status();
  EXPECT_EQ(waiting["mode"], "atem");
  EXPECT_EQ(waiting["connection"], "connecting");
  EXPECT_EQ(waiting["host"], "switcher.invalid");
  EXPECT_EQ(waiting["lastError"].get<std::string>().rfind(unresolved, 0), 0u) << waiting.dump();
  const auto refused =
      client->Post("/api/v1/recalls", recall_body(target_from(core::Layout{}), 500), "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 409);
  EXPECT_EQ(Json::parse(refused->body)["error"].get<std::string>().rfind(
                "cannot recall: the switcher switcher.invalid is reconnecting (" + unresolved, 0),
            0u)
      << refused->body;

  // After the first retries it is still the switcher named.
  std::this_thread::sleep_for(3500ms);
  waiting = status();
  EXPECT_EQ(waiting["connection"], "connecting");
  EXPECT_EQ(waiting["host"], "switcher.invalid");

  const auto simulated = client->Post("/api/v1/connection", connection_body("mock"), "application/json");
  ASSERT_TRUE(simulated);
  ASSERT_EQ(simulated->status, 200) << simulated->body;
  const Json chosen = status();
  EXPECT_EQ(chosen["mode"], "mock");
  EXPECT_EQ(chosen["connection"], "connected");
  EXPECT_EQ(body_of(client->Get("/api/v1/settings"))["atemHost"], "mock");
}

} // namespace
} // namespace isoquad::daemon::testing
