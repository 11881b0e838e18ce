// The real daemon over HTTP: every route's main path, the command line, and who may call it.

#include "daemon_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <thread>

namespace isoquad::daemon::testing {
namespace {

using Json = nlohmann::ordered_json;

const std::regex UUID_V4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
const std::regex ISO_TIME(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$)");

class DaemonTest : public ::testing::Test {
protected:
  TemporaryDirectory m_folder;
  std::filesystem::path m_presets = m_folder.path() / "data dir ü" / "presets";
  std::filesystem::path m_settings = m_folder.path() / "data dir ü" / "settings.json";
  std::unique_ptr<DaemonProcess> m_daemon = std::make_unique<DaemonProcess>(m_presets, m_settings);
  std::unique_ptr<httplib::Client> m_client = m_daemon->client();

  Json post(const std::string &path, const std::string &body, int expected_status) {
    auto result = m_client->Post(path, body, "application/json");
    EXPECT_TRUE(result) << path;
    if (!result)
      return Json();
    EXPECT_EQ(result->status, expected_status) << path << ": " << result->body;
    return Json::parse(result->body);
  }
  Json put(const std::string &path, const std::string &body, int expected_status) {
    auto result = m_client->Put(path, body, "application/json");
    EXPECT_TRUE(result) << path;
    if (!result)
      return Json();
    EXPECT_EQ(result->status, expected_status) << path << ": " << result->body;
    return Json::parse(result->body);
  }
  Json get(const std::string &path, int expected_status = 200) {
    auto result = m_client->Get(path);
    EXPECT_TRUE(result) << path;
    if (!result)
      return Json();
    EXPECT_EQ(result->status, expected_status) << path << ": " << result->body;
    return Json::parse(result->body);
  }
  void connect() {
    post("/api/v1/connection", R"({"host":"mock"})", 200);
    for (int attempt = 0; attempt < 100 && get("/api/v1/status")["connection"] != "connected"; ++attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(get("/api/v1/status")["connection"], "connected");
  }
};

TEST_F(DaemonTest, StartsWithNothingStoredAndCreatesFoldersOnFirstWrite) {
  EXPECT_FALSE(std::filesystem::exists(m_presets));
  EXPECT_EQ(get("/api/v1/presets"), Json::array());
  const Json status = get("/api/v1/status");
  EXPECT_EQ(status["mode"], "mock");
  EXPECT_EQ(status["connection"], "disconnected");
  // The application tells a daemon left by another install by this.
  EXPECT_EQ(status["version"], ISOQUAD_VERSION);
  EXPECT_TRUE(std::regex_match(status["updatedAt"].get<std::string>(), ISO_TIME));
  EXPECT_EQ(get("/api/v1/settings"), Json::parse(R"({"frameRateHz":50})"));

  post("/api/v1/presets", R"({"name":"First","superSource":)" + layout_json() + "}", 201);
  EXPECT_TRUE(std::filesystem::exists(m_presets / "library.json"));
}

TEST_F(DaemonTest, PresetLifecycleKeepsLibraryOrder) {
  const Json first = post(
      "/api/v1/presets",
      R"({"name":"  First  ","superSource":)" + layout_json() +
          R"(,"widescreenGridSubdivisions":16,"squareGrid":false,"motion":{"masterDurationMs":800,"custom":[1,2]}})",
      201);
  EXPECT_EQ(first["schemaVersion"], 1);
  EXPECT_TRUE(std::regex_match(first["id"].get<std::string>(), UUID_V4));
  EXPECT_EQ(first["name"], "First");
  EXPECT_TRUE(std::regex_match(first["createdAt"].get<std::string>(), ISO_TIME));
  EXPECT_EQ(first["createdAt"], first["updatedAt"]);
  EXPECT_EQ(
      first["source"],
      Json::parse(R"({"mode":"mock","productIdentifier":"Isoquad Simulated Switcher","apiVersion":null})"));
  EXPECT_EQ(first["widescreenGridSubdivisions"], 16);
  EXPECT_EQ(first["squareGrid"], false);
  EXPECT_FALSE(first.contains("squareGridSubdivisions"));
  EXPECT_EQ(first["superSource"], Json::parse(layout_json()));
  // The motion record travels unchanged, fields the daemon does not know included.
  EXPECT_EQ(first["motion"], Json::parse(R"({"masterDurationMs":800,"custom":[1,2]})"));

  const Json second =
      post("/api/v1/presets", R"({"name":"Second","superSource":)" + layout_json(100) + "}", 201);
  EXPECT_FALSE(second.contains("motion"));
  const std::string first_id = first["id"], second_id = second["id"];

  Json list = get("/api/v1/presets");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], second_id) << "new presets go first";
  EXPECT_EQ(list[1],
            Json::parse(R"({"id":")" + first_id + R"(","name":"First","createdAt":)" +
                        first["createdAt"].dump() + R"(,"source":)" + first["source"].dump() +
                        R"(,"superSourceId":0,"boxes":)" + first["superSource"]["boxes"].dump() + "}"));

  EXPECT_EQ(get("/api/v1/presets/" + first_id), first);

  // An update without motion keeps the stored motion and the place in the library.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const Json updated =
      put("/api/v1/presets/" + first_id, R"({"name":"Renamed","superSource":)" + layout_json(200) + "}", 200);
  EXPECT_EQ(updated["id"], first_id);
  EXPECT_EQ(updated["name"], "Renamed");
  EXPECT_EQ(updated["createdAt"], first["createdAt"]);
  EXPECT_NE(updated["updatedAt"], first["updatedAt"]);
  EXPECT_EQ(updated["motion"], first["motion"]);
  EXPECT_EQ(updated["widescreenGridSubdivisions"], 16);
  EXPECT_EQ(updated["superSource"], Json::parse(layout_json(200)));
  list = get("/api/v1/presets");
  EXPECT_EQ(list[1]["name"], "Renamed");

  auto deleted = m_client->Delete("/api/v1/presets/" + second_id);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 204);
  EXPECT_EQ(get("/api/v1/presets/" + second_id, 404)["error"], "preset " + second_id + " not found");
  EXPECT_EQ(get("/api/v1/presets").size(), 1u);

  // The library survives a restart as it was acknowledged.
  const Json before = get("/api/v1/presets");
  EXPECT_EQ(m_daemon->stop(), 0);
  m_daemon = std::make_unique<DaemonProcess>(m_presets, m_settings);
  m_client = m_daemon->client();
  EXPECT_EQ(get("/api/v1/presets"), before);
  EXPECT_EQ(get("/api/v1/presets/" + first_id), updated);
}

TEST_F(DaemonTest, BulkReplaceStoresExactlyTheGivenRecordsInOrder) {
  post("/api/v1/presets", R"({"name":"Old","superSource":)" + layout_json() + "}", 201);
  const std::string records = R"({"presets":[
    {"schemaVersion":1,"id":"0b7f3a52-1c7d-4e55-9a0e-3f1f2d4c5b6a","name":"Offline","createdAt":"2025-01-02T03:04:05.006Z",
     "updatedAt":"2025-01-03T03:04:05.006Z","source":{"mode":"mock","productIdentifier":"Offline editor","apiVersion":null},
     "gridSubdivisions":8,"superSource":)" +
                              layout_json(10) + R"(,"motion":{"masterDurationMs":1500}},
    {"id":"f1e2d3c4-b5a6-4978-8695-a4b3c2d1e0f9","name":"Bare","superSource":)" +
                              layout_json(20) + R"(}]})";
  const Json stored = put("/api/v1/presets", records, 200);
  ASSERT_EQ(stored.size(), 2u);
  const Json given = Json::parse(records)["presets"];
  EXPECT_EQ(stored[0], given[0]) << "a complete record is stored exactly as given";
  EXPECT_EQ(stored[1]["id"], "f1e2d3c4-b5a6-4978-8695-a4b3c2d1e0f9");
  EXPECT_TRUE(std::regex_match(stored[1]["createdAt"].get<std::string>(), ISO_TIME))
      << "missing times are filled";
  EXPECT_EQ(stored[1]["source"]["mode"], "mock");

  const Json list = get("/api/v1/presets");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "0b7f3a52-1c7d-4e55-9a0e-3f1f2d4c5b6a");
  EXPECT_EQ(list[1]["id"], "f1e2d3c4-b5a6-4978-8695-a4b3c2d1e0f9");
  EXPECT_EQ(get("/api/v1/presets/0b7f3a52-1c7d-4e55-9a0e-3f1f2d4c5b6a"), given[0]);

  EXPECT_EQ(put("/api/v1/presets", R"({"presets":[]})", 200), Json::array());
  EXPECT_EQ(get("/api/v1/presets"), Json::array());
}

TEST_F(DaemonTest, SettingsChangeOnlyTheFieldsGivenAndPersist) {
  EXPECT_EQ(put("/api/v1/settings", R"({"frameRateHz":25})", 200), Json::parse(R"({"frameRateHz":25})"));
  EXPECT_EQ(put("/api/v1/settings", R"({"atemHost":"10.1.1.20"})", 200),
            Json::parse(R"({"frameRateHz":25,"atemHost":"10.1.1.20"})"));
  EXPECT_EQ(put("/api/v1/settings",
                R"({"frameRateHz":60,"atemHost":"","superSourceId":1,"onAirOutline":false})", 200),
            Json::parse(R"({"frameRateHz":60,"superSourceId":1,"onAirOutline":false})"));
  EXPECT_EQ(Json::parse(file_text(m_settings)),
            Json::parse(R"({"frameRateHz":60,"superSourceId":1,"onAirOutline":false})"));
  EXPECT_EQ(m_daemon->stop(), 0);
  m_daemon = std::make_unique<DaemonProcess>(m_presets, m_settings);
  m_client = m_daemon->client();
  EXPECT_EQ(get("/api/v1/settings"),
            Json::parse(R"({"frameRateHz":60,"superSourceId":1,"onAirOutline":false})"));
  EXPECT_EQ(put("/api/v1/settings", R"({"superSourceId":0,"onAirOutline":true})", 200),
            Json::parse(R"({"frameRateHz":60})"));
}

TEST_F(DaemonTest, ConnectsTheSimulatedSwitcherStoresTheHostAndReportsTheSwitcher) {
  // The answer comes once the attempt has ended.
  const Json answer = post("/api/v1/connection", R"({"host":" Mock "})", 200);
  EXPECT_EQ(answer["connection"], "connected");
  EXPECT_EQ(answer["mode"], "mock");
  EXPECT_EQ(answer["host"], "Mock");
  EXPECT_EQ(get("/api/v1/settings")["atemHost"], "Mock");

  const Json state = get("/api/v1/state");
  ASSERT_GE(state["inputs"].size(), 10u);
  EXPECT_EQ(state["inputs"][0], Json::parse(R"({"id":0,"shortName":"BLK","longName":"Black"})"));
  std::vector<int> ids;
  for (const Json &input : state["inputs"]) {
    ids.push_back(input["id"]);
    EXPECT_FALSE(input["shortName"].get<std::string>().empty());
    EXPECT_FALSE(input["longName"].get<std::string>().empty());
  }
  for (int id : {1, 1000, 2001, 3010, 6000, 6001})
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
  // Two SuperSources, as the larger switchers have, each starting from a layout of its own.
  ASSERT_EQ(state["superSources"].size(), 2u);
  for (int super_source = 0; super_source < 2; ++super_source) {
    EXPECT_EQ(state["superSources"][super_source]["id"], super_source);
    ASSERT_EQ(state["superSources"][super_source]["boxes"].size(), 4u);
    for (int box = 0; box < 4; ++box)
      EXPECT_EQ(state["superSources"][super_source]["boxes"][box]["id"], box);
  }
  EXPECT_NE(state["superSources"][0]["boxes"], state["superSources"][1]["boxes"]);

  // A restarted daemon connects to the stored host by itself.
  EXPECT_EQ(m_daemon->stop(), 0);
  m_daemon = std::make_unique<DaemonProcess>(m_presets, m_settings);
  m_client = m_daemon->client();
  EXPECT_NE(get("/api/v1/status")["connection"], "disconnected");
}

TEST_F(DaemonTest, CaptureStoresTheSwitchersLayoutAndCompanionVerifiesIt) {
  connect();
  const Json on_air = get("/api/v1/state")["superSources"][0];
  const Json captured =
      post("/api/v1/presets/capture", R"({"name":"Captured","squareGridSubdivisions":9})", 201);
  EXPECT_EQ(captured["superSource"], on_air);
  EXPECT_EQ(captured["squareGridSubdivisions"], 9);
  EXPECT_FALSE(captured.contains("motion"));
  EXPECT_EQ(get("/api/v1/presets")[0]["id"], captured["id"]);

  const Json other =
      post("/api/v1/presets", R"({"name":"Other","superSource":)" + layout_json(300) + "}", 201);
  EXPECT_EQ(get("/api/v1/companion/status")["verifiedPresetIds"], Json::array({captured["id"]}));

  // Recalling the other preset by id (as a control surface does) makes it the verified one.
  const std::string other_id = other["id"];
  const Json recall = post("/api/v1/presets/" + other_id + "/recall", "", 200);
  EXPECT_EQ(recall["live"], true);
  EXPECT_EQ(recall["plan"]["actions"].size(), 4u);
  Json verified;
  for (int attempt = 0; attempt < 150; ++attempt) {
    verified = get("/api/v1/companion/status")["verifiedPresetIds"];
    if (verified == Json::array({other_id}))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(verified, Json::array({other_id}));
}

TEST_F(DaemonTest, RecallByNameMovesTheSuperSourceThePresetWasMadeFor) {
  connect();
  const Json before = get("/api/v1/state")["superSources"];
  const auto layout_for = [](int super_source, int shift) {
    return std::string(layout_json(shift)).replace(6, 1, std::to_string(super_source));
  };
  const Json two_up =
      post("/api/v1/presets", R"({"name":"Two Up","superSource":)" + layout_for(1, 300) + "}", 201);
  EXPECT_EQ(two_up["superSource"]["id"], 1);
  EXPECT_EQ(get("/api/v1/presets/" + two_up["id"].get<std::string>())["superSource"]["id"], 1);
  post("/api/v1/presets", R"({"name":"Twice","superSource":)" + layout_for(0, 100) + "}", 201);
  post("/api/v1/presets", R"({"name":"Twice","superSource":)" + layout_for(1, 200) + "}", 201);
  const Json slashed =
      post("/api/v1/presets", R"({"name":"Cam 1/2","superSource":)" + layout_for(0, 50) + "}", 201);

  // Matched after trimming, the name URL-encoded, "/" included. The second recall, of the other
  // SuperSource, comes while the first still moves, and neither stops the other.
  EXPECT_EQ(post("/api/v1/presets/by-name/%20Two%20Up%20/recall", R"({"live":true})", 200)["live"], true);
  post("/api/v1/presets/by-name/Cam%201%2F2/recall", "", 200);
  const Json expected = Json::array({slashed["superSource"], Json::parse(layout_for(1, 300))});
  for (int attempt = 0; attempt < 150 && without_look(get("/api/v1/state")["superSources"]) != expected;
       ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(without_look(get("/api/v1/state")["superSources"]), expected);
  EXPECT_NE(before, expected);
  EXPECT_EQ(get("/api/v1/companion/status"),
            Json::parse(
                R"({"verifiedPresetIds":[")" + slashed["id"].get<std::string>() + R"(",")" +
                two_up["id"].get<std::string>() + R"("],"superSources":[{"id":0,"livePresets":[{"id":")" +
                slashed["id"].get<std::string>() + R"(","name":"Cam 1/2"}]},{"id":1,"livePresets":[{"id":")" +
                two_up["id"].get<std::string>() + R"(","name":"Two Up"}]}]})"));

  EXPECT_EQ(post("/api/v1/presets/by-name/Twice/recall", "", 409)["error"],
            "2 presets are named \"Twice\"; rename all but one, or recall it by id");
  EXPECT_EQ(post("/api/v1/presets/by-name/two%20up/recall", "", 404)["error"],
            "no preset is named \"two up\"");
}

// A control surface's next and previous buttons, and a duration that replaces the stored one.
TEST_F(DaemonTest, NextAndPreviousStepThroughThePresetsOfASuperSource) {
  connect();
  const auto at = [](int shift) {
    return R"({"name":"P)" + std::to_string(shift) + R"(","superSource":)" + layout_json(shift) + "}";
  };
  // Made in this order, listed newest first: P30, P20, P10.
  for (const int shift : {10, 20, 30})
    post("/api/v1/presets", at(shift), 201);
  const auto on_air_is = [&](int shift) {
    const Json wanted = Json::parse(layout_json(shift));
    for (int attempt = 0; attempt < 150 && without_look(get("/api/v1/state")["superSources"][0]) != wanted;
         ++attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return without_look(get("/api/v1/state")["superSources"][0]) == wanted;
  };
  // None on air: next is the first, previous the last.
  const Json first = post("/api/v1/super-sources/0/recall/next", R"({"durationMs":100})", 200);
  EXPECT_EQ(first["plan"]["durationMs"], 100) << "the stored second, replaced";
  EXPECT_TRUE(on_air_is(30));
  post("/api/v1/super-sources/0/recall/next", "", 200);
  EXPECT_TRUE(on_air_is(20));
  post("/api/v1/super-sources/0/recall/previous", R"({"durationMs":0})", 200);
  EXPECT_TRUE(on_air_is(30));
  post("/api/v1/super-sources/0/recall/previous", R"({"durationMs":0})", 200);
  EXPECT_TRUE(on_air_is(10)) << "around from the first to the last";
  EXPECT_EQ(post("/api/v1/super-sources/1/recall/next", "", 404)["error"],
            "no preset is made for SuperSource 1");
  EXPECT_EQ(post("/api/v1/super-sources/x/recall/next", "", 400)["error"],
            "SuperSource \"x\" is not a number");
  EXPECT_EQ(post("/api/v1/super-sources/0/recall/next", R"({"durationMs":"fast"})", 400)["error"],
            "durationMs must be a number of milliseconds");
}

TEST_F(DaemonTest, RefusesForeignOriginsAndRebindingHosts) {
  auto served = m_client->Get("/api/v1/status", httplib::Headers{{"Origin", "isoquad://localhost"}});
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->get_header_value("Access-Control-Allow-Origin"), "isoquad://localhost");

  auto preflight = m_client->Options("/api/v1/presets",
                                     httplib::Headers{{"Origin", "isoquad://localhost"},
                                                      {"Access-Control-Request-Method", "PUT"},
                                                      {"Access-Control-Request-Headers", "content-type"}});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "isoquad://localhost");
  EXPECT_NE(preflight->get_header_value("Access-Control-Allow-Methods").find("PUT"), std::string::npos);
  EXPECT_NE(preflight->get_header_value("Access-Control-Allow-Methods").find("DELETE"), std::string::npos);
  EXPECT_NE(preflight->get_header_value("Access-Control-Allow-Headers").find("content-type"),
            std::string::npos);

  // The page reads the error text of a failed request, so error answers carry CORS headers too.
  auto refused_host =
      m_client->Post("/api/v1/connection", httplib::Headers{{"Origin", "isoquad://localhost"}},
                     R"({"host":"no such host!"})", "application/json");
  ASSERT_TRUE(refused_host);
  EXPECT_EQ(refused_host->status, 400);
  EXPECT_EQ(refused_host->get_header_value("Access-Control-Allow-Origin"), "isoquad://localhost");
  EXPECT_EQ(Json::parse(refused_host->body)["error"], "host must be an IPv4 address or a host name");

  struct Refusal {
    const char *label;
    httplib::Headers headers;
    std::string error;
  };
  const std::vector<Refusal> refusals = {
      {"foreign origin",
       {{"Origin", "http://evil.example"}},
       "origin \"http://evil.example\" is not allowed"},
      {"opaque origin", {{"Origin", "null"}}, "origin \"null\" is not allowed"},
      // Any project's development server on the default port, unless started for development.
      {"development server",
       {{"Origin", "http://localhost:5173"}},
       "origin \"http://localhost:5173\" is not allowed"},
      {"development server by address",
       {{"Origin", "http://127.0.0.1:5173"}},
       "origin \"http://127.0.0.1:5173\" is not allowed"},
      {"rebinding host",
       {{"Host", "evil.example:" + std::to_string(m_daemon->port())}},
       "requests must address"},
      {"wrong port", {{"Host", "127.0.0.1:1"}}, "requests must address"},
  };
  const std::string before = file_text(m_presets / "library.json");
  for (const Refusal &refusal : refusals) {
    SCOPED_TRACE(refusal.label);
    for (const char *method : {"GET", "POST", "OPTIONS"}) {
      httplib::Request request;
      request.method = method;
      request.path = method == std::string("GET") ? "/api/v1/status" : "/api/v1/presets";
      request.headers = refusal.headers;
      if (method == std::string("POST")) {
        request.body = R"({"name":"Sneaky","superSource":)" + layout_json() + "}";
        request.set_header("Content-Type", "application/json");
      }
      auto answer = m_client->send(request);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 403) << method;
      EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), "");
      EXPECT_NE(Json::parse(answer->body)["error"].get<std::string>().find(refusal.error), std::string::npos);
    }
  }
  EXPECT_EQ(get("/api/v1/presets"), Json::array());
  EXPECT_EQ(file_text(m_presets / "library.json"), before);
}

TEST(DaemonCommandLine, DevelopmentOriginsAreServedOnlyWhenAskedFor) {
  TemporaryDirectory folder;
  DaemonProcess daemon(folder.path() / "presets", folder.path() / "settings.json", {}, {"--dev-origins"});
  auto client = daemon.client();
  int created = 0;
  for (const char *origin : {"http://localhost:5173", "http://127.0.0.1:5173", "isoquad://localhost"}) {
    SCOPED_TRACE(origin);
    auto preflight = client->Options("/api/v1/presets",
                                     httplib::Headers{{"Origin", origin},
                                                      {"Access-Control-Request-Method", "POST"},
                                                      {"Access-Control-Request-Private-Network", "true"}});
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 204);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), origin);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Private-Network"), "true");
    auto posted =
        client->Post("/api/v1/presets", httplib::Headers{{"Origin", origin}},
                     R"({"name":"From the page","superSource":)" + layout_json() + "}", "application/json");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 201) << posted->body;
    EXPECT_EQ(posted->get_header_value("Access-Control-Allow-Origin"), origin);
    ++created;
  }
  EXPECT_EQ(body_of(client->Get("/api/v1/presets")).size(), static_cast<std::size_t>(created));
  auto foreign = client->Get("/api/v1/status", httplib::Headers{{"Origin", "http://localhost:5174"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403) << "only the development server's own origins are added";
}

TEST(DaemonCommandLine, HelpVersionAndATakenPort) {
  const ProcessExit version = run_daemon_to_end({"--version"}, {});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, std::string("isoquad-daemon ") + ISOQUAD_VERSION + "\n");

  const ProcessExit help = run_daemon_to_end({"--help"}, {});
  EXPECT_EQ(help.status, 0);
  for (const char *mentioned :
       {"--port", "--dev-origins", "ISOQUAD_DATA_DIR", "ISOQUAD_SETTINGS_PATH", "ISOQUAD_DAEMON_PORT"})
    EXPECT_NE(help.output.find(mentioned), std::string::npos) << mentioned;

  const ProcessExit unknown = run_daemon_to_end({"--frobnicate"}, {});
  EXPECT_NE(unknown.status, 0);
  EXPECT_NE(unknown.errors.find("unknown argument"), std::string::npos);

  // Hold a port on the loopback address; a daemon told to use it must say so and fail.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr *>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));
  TemporaryDirectory folder;
  const ProcessExit taken =
      run_daemon_to_end({}, {{"ISOQUAD_DAEMON_PORT", port},
                             {"ISOQUAD_DATA_DIR", (folder.path() / "presets").string()},
                             {"ISOQUAD_SETTINGS_PATH", (folder.path() / "settings.json").string()}});
  ::close(holder);
  EXPECT_NE(taken.status, 0);
  EXPECT_NE(taken.errors.find("cannot listen on 127.0.0.1:" + port), std::string::npos) << taken.errors;
  EXPECT_NE(taken.errors.find("Address already in use"), std::string::npos) << taken.errors;

  // A second daemon on a running daemon's port must fail too, not share the port with it.
  TemporaryDirectory first_folder;
  DaemonProcess first(first_folder.path() / "presets", first_folder.path() / "settings.json");
  const std::string first_port = std::to_string(first.port());
  const ProcessExit second =
      run_daemon_to_end({}, {{"ISOQUAD_DAEMON_PORT", first_port},
                             {"ISOQUAD_DATA_DIR", (folder.path() / "presets").string()},
                             {"ISOQUAD_SETTINGS_PATH", (folder.path() / "settings.json").string()}});
  EXPECT_EQ(second.status, 1) << second.errors;
  EXPECT_NE(second.errors.find("cannot listen on 127.0.0.1:" + first_port + ": Address already in use"),
            std::string::npos)
      << second.errors;
  EXPECT_EQ(first.stop(), 0);
}

} // namespace
} // namespace isoquad::daemon::testing
