// Bad input, many clients at once and a hard kill: the daemon answers an error, keeps running
// and never loses or damages what it acknowledged.

#include "daemon_process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace isoquad::daemon::testing {
namespace {

using Json = nlohmann::ordered_json;

std::string preset_body(const std::string &name, int shift = 0) {
  return R"({"name":")" + name + R"(","superSource":)" + layout_json(shift) + "}";
}

struct BadRequest {
  const char *label;
  const char *method;
  std::string path;
  std::string body;
  int status;
  std::string error;
};

TEST(DaemonRobustness, BadRequestsAnswerAnErrorAndChangeNothing) {
  TemporaryDirectory folder;
  DaemonProcess daemon(folder.path() / "presets", folder.path() / "settings.json");
  auto client = daemon.client();
  auto created = client->Post("/api/v1/presets", preset_body("Kept"), "application/json");
  ASSERT_TRUE(created);
  const std::string id = Json::parse(created->body)["id"];
  ASSERT_TRUE(client->Put("/api/v1/settings", R"({"frameRateHz":30})", "application/json"));
  const std::string library_before = file_text(folder.path() / "presets" / "library.json");
  const std::string settings_before = file_text(folder.path() / "settings.json");

  const std::string box =
      R"({"id":0,"enabled":true,"source":1,"x":0,"y":0,"size":400,"cropTop":0,"cropRight":0,"cropBottom":0,"cropLeft":0})";
  const std::vector<BadRequest> cases = {
      // bodies that are not what the route takes
      {"malformed JSON", "POST", "/api/v1/presets", R"({"name":"x",)", 400, "request body is not valid JSON"},
      {"not an object", "POST", "/api/v1/presets", "42", 400, "request body must be a JSON object"},
      {"missing name", "POST", "/api/v1/presets", R"({"superSource":)" + layout_json() + "}", 400,
       "name is missing"},
      {"wrong type", "PUT", "/api/v1/presets/" + id, R"({"name":["x"],"superSource":)" + layout_json() + "}",
       400, "name must be a string"},
      {"one box", "POST", "/api/v1/presets", R"({"name":"x","superSource":{"id":0,"boxes":[)" + box + "]}}",
       400, "superSource.boxes must be a list of four boxes with the ids 0 to 3"},
      {"x out of range", "PUT", "/api/v1/presets/" + id,
       R"({"name":"x","superSource":)" +
           std::string(layout_json()).replace(layout_json().find("-800"), 4, "-9999") + "}",
       400, "superSource.boxes[0].x must be an integer from -4800 to 4800"},
      {"bulk with a bad record", "PUT", "/api/v1/presets",
       R"({"presets":[{"id":"0b7f3a52-1c7d-4e55-9a0e-3f1f2d4c5b6a","name":"a","superSource":{"id":0,"boxes":[]}}]})",
       400, "presets[0].superSource.boxes must be a list of four boxes"},
      {"bulk not a list", "PUT", "/api/v1/presets", R"({"presets":"all"})", 400, "presets must be a list"},
      {"rate 0", "PUT", "/api/v1/settings", R"({"frameRateHz":0})", 400,
       "frameRateHz must be an integer from 1 to 60"},
      {"rate and bad host", "PUT", "/api/v1/settings", R"({"frameRateHz":20,"atemHost":false})", 400,
       "atemHost must be a string"},
      {"host not a host", "POST", "/api/v1/connection", R"({"host":"not a host!"})", 400,
       "host must be an IPv4 address or a host name"},
      {"recall without layout", "POST", "/api/v1/recalls", R"({"presetId":"x","live":false})", 400,
       "superSource is missing"},
      {"capture without name", "POST", "/api/v1/presets/capture", "{}", 400, "name is missing"},
      {"SuperSource beyond the second", "POST", "/api/v1/presets",
       R"({"name":"x","superSource":)" + std::string(layout_json()).replace(6, 1, "2") + "}", 400,
       "superSource.id must be an integer from 0 to 1"},
      {"capture of a third SuperSource", "POST", "/api/v1/presets/capture",
       R"({"name":"x","superSourceId":2})", 400, "superSourceId must be an integer from 0 to 1"},
      {"remembered SuperSource as text", "PUT", "/api/v1/settings", R"({"superSourceId":"1"})", 400,
       "superSourceId must be an integer from 0 to 1"},
      {"recall of a name nobody has", "POST", "/api/v1/presets/by-name/Nobody%20here/recall", "", 404,
       "no preset is named \"Nobody here\""},
      {"recall of a blank name", "POST", "/api/v1/presets/by-name/%20%09/recall", "", 400,
       "preset name must not be empty"},
      // ids that are not UUIDs never reach the store
      {"dot dot", "GET", "/api/v1/presets/..", "", 400, "preset id \"..\" is not a UUID"},
      {"encoded slash", "DELETE", "/api/v1/presets/%2E%2E%2Flibrary.json", "", 400, "is not a UUID"},
      {"absolute path", "PUT", "/api/v1/presets/%2Fetc%2Fpasswd", preset_body("x"), 400, "is not a UUID"},
      {"unknown id", "DELETE", "/api/v1/presets/0b7f3a52-1c7d-4e55-9a0e-3f1f2d4c5b6a", "", 404, "not found"},
      {"unknown id update", "PUT", "/api/v1/presets/0b7f3a52-1c7d-4e55-9a0e-3f1f2d4c5b6a", preset_body("x"),
       404, "not found"},
      {"unknown id recall", "POST", "/api/v1/presets/0b7f3a52-1c7d-4e55-9a0e-3f1f2d4c5b6a/recall", "", 404,
       "not found"},
      // a switcher that is not connected
      {"live recall while disconnected", "POST", "/api/v1/recalls",
       R"({"live":true,"superSource":)" + layout_json() + "}", 409, "the switcher is not connected"},
      {"stored recall while disconnected", "POST", "/api/v1/presets/" + id + "/recall", "", 409,
       "the switcher is not connected"},
      {"recall by name while disconnected", "POST", "/api/v1/presets/by-name/Kept/recall", "", 409,
       "the switcher is not connected"},
      // over the size limit
      {"huge body", "POST", "/api/v1/presets", std::string(9 * 1024 * 1024, ' '), 413,
       "request body is larger"},
      {"unknown route", "GET", "/api/v1/nothing", "", 404, "no route GET /api/v1/nothing"},
  };
  for (const BadRequest &bad : cases) {
    SCOPED_TRACE(bad.label);
    httplib::Request request;
    request.method = bad.method;
    request.path = bad.path;
    request.body = bad.body;
    if (!bad.body.empty())
      request.set_header("Content-Type", "application/json");
    auto answer = client->send(request);
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, bad.status) << answer->body;
    const Json body = Json::parse(answer->body);
    ASSERT_TRUE(body.contains("error") && body["error"].is_string()) << answer->body;
    EXPECT_NE(body["error"].get<std::string>().find(bad.error), std::string::npos) << body["error"];
  }
  EXPECT_EQ(file_text(folder.path() / "presets" / "library.json"), library_before);
  EXPECT_EQ(file_text(folder.path() / "settings.json"), settings_before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path() / "presets"), {}), 1)
      << "no stray files beside the library";
  EXPECT_EQ(daemon.stop(), 0) << "the daemon kept running and stops cleanly";
}

TEST(DaemonRobustness, EightClientsAtOnceLeaveAConsistentLibrary) {
  TemporaryDirectory folder;
  auto daemon = std::make_unique<DaemonProcess>(folder.path() / "presets", folder.path() / "settings.json");
  constexpr int CLIENTS = 8;
  constexpr int PRESETS_EACH = 12;
  std::mutex mutex;
  std::set<std::string> expected;
  std::map<std::string, std::string> expected_names;
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int number = 0; number < CLIENTS; ++number) {
    clients.emplace_back([&, number] {
      auto client = daemon->client();
      for (int item = 0; item < PRESETS_EACH; ++item) {
        const std::string name = "client " + std::to_string(number) + " preset " + std::to_string(item);
        auto created = client->Post("/api/v1/presets", preset_body(name, item), "application/json");
        if (!created || created->status != 201) {
          ++failures;
          continue;
        }
        const std::string id = Json::parse(created->body)["id"];
        auto updated = client->Put("/api/v1/presets/" + id, preset_body(name + " updated", item + 1),
                                   "application/json");
        if (!updated || updated->status != 200)
          ++failures;
        if (item % 3 == 0) {
          auto deleted = client->Delete("/api/v1/presets/" + id);
          if (!deleted || deleted->status != 204)
            ++failures;
          continue;
        }
        auto listed = client->Get("/api/v1/presets");
        if (!listed || listed->status != 200 || !Json::accept(listed->body))
          ++failures;
        std::lock_guard lock(mutex);
        expected.insert(id);
        expected_names[id] = name + " updated";
      }
    });
  }
  for (std::thread &client : clients)
    client.join();
  EXPECT_EQ(failures.load(), 0);

  const auto check = [&](const DaemonProcess &running) {
    auto client = running.client();
    const Json list = body_of(client->Get("/api/v1/presets"));
    std::set<std::string> listed;
    for (const Json &summary : list) {
      listed.insert(summary["id"].get<std::string>());
      EXPECT_EQ(summary["name"], expected_names[summary["id"]]);
    }
    EXPECT_EQ(listed.size(), list.size()) << "no id listed twice";
    EXPECT_EQ(listed, expected);
  };
  check(*daemon);
  EXPECT_EQ(daemon->stop(), 0);
  daemon = std::make_unique<DaemonProcess>(folder.path() / "presets", folder.path() / "settings.json");
  check(*daemon);
}

TEST(DaemonRobustness, KilledMidStreamKeepsEveryAcknowledgedPreset) {
  TemporaryDirectory folder;
  const auto presets = folder.path() / "presets";
  const auto settings = folder.path() / "settings.json";
  std::set<std::string> acknowledged;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    DaemonProcess daemon(presets, settings);
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<std::thread> writers;
    for (int number = 0; number < 3; ++number) {
      writers.emplace_back([&, number] {
        auto client = daemon.client();
        for (int item = 0; !stop; ++item) {
          auto created = client->Post("/api/v1/presets", preset_body("w" + std::to_string(number), item % 50),
                                      "application/json");
          if (!created || created->status != 201)
            return;
          const std::string id = Json::parse(created->body)["id"];
          std::lock_guard lock(mutex);
          acknowledged.insert(id);
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400 + 150 * round));
    daemon.kill_hard();
    stop = true;
    for (std::thread &writer : writers)
      writer.join();
    ASSERT_GT(acknowledged.size(), 0u);

    DaemonProcess restarted(presets, settings);
    auto client = restarted.client();
    const Json list = body_of(client->Get("/api/v1/presets"));
    std::set<std::string> listed;
    for (const Json &summary : list)
      listed.insert(summary["id"].get<std::string>());
    for (const std::string &id : acknowledged) {
      EXPECT_TRUE(listed.contains(id)) << id;
      auto record = client->Get("/api/v1/presets/" + id);
      ASSERT_TRUE(record);
      EXPECT_EQ(record->status, 200);
      EXPECT_TRUE(Json::accept(record->body));
    }
    // The file on disk is whole JSON, with no leftovers of the interrupted write beside it.
    EXPECT_TRUE(Json::accept(file_text(presets / "library.json")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(presets), {}), 1);
    restarted.kill_hard();
  }
}

} // namespace
} // namespace isoquad::daemon::testing

namespace isoquad::daemon::testing {
namespace {

TEST(DaemonRobustness, ADamagedLibraryIsKeptAsideAndItsGoodRecordsServed) {
  TemporaryDirectory folder;
  const auto presets = folder.path() / "presets";
  std::filesystem::create_directories(presets);
  const std::string good =
      R"({"schemaVersion":1,"id":"0b7f3a52-1c7d-4e55-9a0e-3f1f2d4c5b6a","name":"Good",)"
      R"("createdAt":"2025-01-02T03:04:05.006Z","updatedAt":"2025-01-02T03:04:05.006Z",)"
      R"("source":{"mode":"mock","productIdentifier":"","apiVersion":null},"superSource":)" +
      layout_json() + "}";
  const std::string damaged =
      R"({"schemaVersion":1,"presets":[)" + good +
      R"(,{"id":"f1e2d3c4-b5a6-4978-8695-a4b3c2d1e0f9","name":"Bad","superSource":{}}]})";
  std::ofstream(presets / "library.json") << damaged;
  std::ofstream(folder.path() / "settings.json") << "{not json";
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    DaemonProcess daemon(presets, folder.path() / "settings.json");
    auto client = daemon.client();
    const Json list = body_of(client->Get("/api/v1/presets"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "Good");
    EXPECT_EQ(body_of(client->Get("/api/v1/settings"))["frameRateHz"], 50);
  }
  int aside = 0;
  for (const auto &entry : std::filesystem::directory_iterator(presets)) {
    if (entry.path().filename().string().starts_with("library.json.unreadable-")) {
      ++aside;
      EXPECT_EQ(file_text(entry.path()), damaged);
    }
  }
  EXPECT_EQ(aside, 1) << "the damaged file is kept once, never overwritten";
  EXPECT_EQ(file_text(folder.path() / "settings.json"), "{not json")
      << "settings are replaced only by a change";
}

} // namespace
} // namespace isoquad::daemon::testing
