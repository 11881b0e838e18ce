#include "http/records.hpp"
#include "http/request_policy.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace isoquad::daemon {
namespace {

std::string box(int id, const std::string &overrides = "") {
  std::string text =
      R"({"id":)" + std::to_string(id) +
      R"(,"enabled":true,"source":1,"x":0,"y":0,"size":400,"cropTop":0,"cropRight":0,"cropBottom":0,"cropLeft":0)";
  return text + overrides + "}";
}

std::string layout(const std::string &box_zero = box(0)) {
  return R"({"id":0,"boxes":[)" + box_zero + "," + box(1) + "," + box(2) + "," + box(3) + "]}";
}

std::string preset_body(const std::string &super_source = layout(), const std::string &extra = "") {
  return R"({"name":"Wide","superSource":)" + super_source + extra + "}";
}

struct BadBody {
  const char *label;
  std::function<Status(std::string_view)> parse;
  std::string body;
  std::string message;
};

template <typename T>
std::function<Status(std::string_view)> failure_of(Result<T> (*parse)(std::string_view)) {
  return [parse](std::string_view body) -> Status {
    auto result = parse(body);
    if (result)
      return std::nullopt;
    return result.error();
  };
}

TEST(RequestBodies, RefuseBadInputNamingTheField) {
  const auto preset = failure_of(&parse_preset_fields);
  const auto library = failure_of(&parse_preset_library);
  const auto settings = failure_of(&parse_settings_patch);
  const auto connection = failure_of(&parse_connection_host);
  const auto recall = failure_of(&parse_recall_request);
  const std::vector<BadBody> cases = {
      // not JSON, or not an object
      {"malformed", preset, "{\"name\":", "request body is not valid JSON"},
      {"empty", preset, "", "request body is not valid JSON"},
      {"array", preset, "[]", "request body must be a JSON object"},
      {"nested too deep", preset, std::string(40, '[') + std::string(40, ']'), "nested more than 32 levels"},
      {"invalid UTF-8", preset, "{\"name\":\"\xff\"}", "request body is not valid JSON"},
      // missing and mistyped fields
      {"no name", preset, R"({"superSource":)" + layout() + "}", "name is missing"},
      {"blank name", preset, R"({"name":"  ","superSource":)" + layout() + "}", "name must not be empty"},
      {"name a number", preset, R"({"name":5,"superSource":)" + layout() + "}", "name must be a string"},
      {"no superSource", preset, R"({"name":"a"})", "superSource is missing"},
      {"superSource id 1", preset, preset_body(R"({"id":1,"boxes":[]})"),
       "superSource.id must be an integer from 0 to 0"},
      {"three boxes", preset,
       preset_body(R"({"id":0,"boxes":[)" + box(0) + "," + box(1) + "," + box(2) + "]}"),
       "superSource.boxes must be a list of four boxes with the ids 0 to 3"},
      {"box id twice", preset,
       preset_body(R"({"id":0,"boxes":[)" + box(0) + "," + box(0) + "," + box(2) + "," + box(3) + "]}"),
       "superSource.boxes holds box id 0 twice"},
      {"box id 4", preset, preset_body(layout(box(4))),
       "superSource.boxes[0].id must be an integer from 0 to 3"},
      {"enabled a string", preset, preset_body(layout(box(0, R"(,"enabled":"yes")"))),
       "superSource.boxes[0].enabled must be true or false"},
      {"source fractional", preset, preset_body(layout(box(0, R"(,"source":1.5)"))),
       "superSource.boxes[0].source must be an integer"},
      {"missing crop", preset,
       preset_body(layout(R"({"id":0,"enabled":true,"source":1,"x":0,"y":0,"size":400,"cropTop":0})")),
       "superSource.boxes[0].cropRight is missing"},
      {"grid count a string", preset, preset_body(layout(), R"(,"squareGridSubdivisions":"8")"),
       "squareGridSubdivisions must be an integer"},
      {"motion a list", preset, preset_body(layout(), R"(,"motion":[])"), "motion must be a JSON object"},
      {"motion easing a number", preset,
       preset_body(layout(), R"(,"motion":{"boxes":[{"live":{"id":0},"easing":3}]})"),
       "motion.boxes[0].easing must be a string"},
      {"motion duration text", preset, preset_body(layout(), R"(,"motion":{"masterDurationMs":"long"})"),
       "motion.masterDurationMs must be a number of milliseconds"},
      // the switcher's ranges, just outside
      {"x beyond 4800", preset, preset_body(layout(box(0, R"(,"x":4801)"))),
       "superSource.boxes[0].x must be an integer from -4800 to 4800"},
      {"y beyond -2700", preset, preset_body(layout(box(0, R"(,"y":-2701)"))),
       "superSource.boxes[0].y must be an integer from -2700 to 2700"},
      {"size 69", preset, preset_body(layout(box(0, R"(,"size":69)"))),
       "superSource.boxes[0].size must be an integer from 70 to 1000"},
      {"size 1001", preset, preset_body(layout(box(0, R"(,"size":1001)"))),
       "size must be an integer from 70 to 1000"},
      {"left crop 32001", preset, preset_body(layout(box(0, R"(,"cropLeft":32001)"))),
       "cropLeft must be an integer from 0 to 32000"},
      {"top crop 18001", preset, preset_body(layout(box(0, R"(,"cropTop":18001)"))),
       "cropTop must be an integer from 0 to 18000"},
      {"negative crop", preset, preset_body(layout(box(0, R"(,"cropBottom":-1)"))),
       "cropBottom must be an integer from 0 to 18000"},
      {"huge number", preset, preset_body(layout(box(0, R"(,"x":1e300)"))), "x must be an integer"},
      // the library
      {"presets missing", library, "{}", "presets is missing"},
      {"presets an object", library, R"({"presets":{}})", "presets must be a list"},
      {"record without id", library, R"({"presets":[)" + preset_body() + "]}", "presets[0].id is missing"},
      {"id not a UUID", library,
       R"({"presets":[{"id":"../../etc","name":"a","superSource":)" + layout() + "}]}",
       "presets[0].id must be a UUID"},
      {"repeated id", library,
       R"({"presets":[{"id":"3f2b6c1e-8a4d-4f1e-9c2b-7d5e8f9a0b1c","name":"a","superSource":)" + layout() +
           R"(},{"id":"3f2b6c1e-8a4d-4f1e-9c2b-7d5e8f9a0b1c","name":"b","superSource":)" + layout() + "}]}",
       "presets[1].id repeats the id of presets[0]"},
      {"schema 2", library,
       R"({"presets":[{"schemaVersion":2,"id":"3f2b6c1e-8a4d-4f1e-9c2b-7d5e8f9a0b1c","name":"a","superSource":)" +
           layout() + "}]}",
       "presets[0].schemaVersion must be an integer from 1 to 1"},
      // settings
      {"rate 0", settings, R"({"frameRateHz":0})", "frameRateHz must be an integer from 1 to 60"},
      {"rate 61", settings, R"({"frameRateHz":61})", "frameRateHz must be an integer from 1 to 60"},
      {"rate 30.5", settings, R"({"frameRateHz":30.5})", "frameRateHz must be an integer from 1 to 60"},
      {"rate as text", settings, R"({"frameRateHz":"30"})", "frameRateHz must be an integer from 1 to 60"},
      {"host a number", settings, R"({"atemHost":10})", "atemHost must be a string"},
      // connection
      {"no host", connection, "{}", "host is missing"},
      {"host with a space", connection, R"({"host":"192.168.1.1 0"})",
       "host must be an IPv4 address or a host name"},
      {"octet 256", connection, R"({"host":"192.168.1.256"})", "host must be an IPv4 address or a host name"},
      {"host with a path", connection, R"({"host":"a/b"})", "host must be an IPv4 address or a host name"},
      {"port 0", connection, R"({"host":"10.0.0.5:0"})",
       "the port after \"10.0.0.5:\" must be a number from 1 to 65535"},
      {"port 65536", connection, R"({"host":"10.0.0.5:65536"})",
       "the port after \"10.0.0.5:\" must be a number from 1 to 65535"},
      {"empty port", connection, R"({"host":"10.0.0.5:"})",
       "the port after \"10.0.0.5:\" must be a number from 1 to 65535"},
      {"two ports", connection, R"({"host":"10.0.0.5:1:2"})",
       "the port after \"10.0.0.5:\" must be a number from 1 to 65535"},
      {"port without host", connection, R"({"host":":9910"})", "host must be an IPv4 address or a host name"},
      {"simulated with a port", connection, R"({"host":"mock:9910"})",
       "the simulated switcher \"mock\" takes no port"},
      // recall
      {"recall without layout", recall, R"({"live":true})", "superSource is missing"},
      {"live as text", recall, R"({"live":"true","superSource":)" + layout() + "}",
       "live must be true or false"},
  };
  for (const BadBody &bad : cases) {
    SCOPED_TRACE(bad.label);
    const Status failure = bad.parse(bad.body);
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->message.find(bad.message), std::string::npos) << failure->message;
  }
}

TEST(RequestBodies, AcceptTheLimitsAndBothCropForms) {
  auto limits = parse_preset_fields(preset_body(
      layout(box(0, R"(,"x":-4800,"y":2700,"size":70,"cropLeft":32000,"cropRight":32000,"cropTop":18000)"))));
  ASSERT_TRUE(limits) << limits.error().message;
  EXPECT_EQ(limits->super_source[0].x, -4800);
  EXPECT_EQ(limits->super_source[0].crop.left, 32000);
  EXPECT_EQ(limits->name, "Wide");

  // The crop as an object, integral floats, and boxes listed out of order.
  auto nested = parse_preset_fields(
      R"({"name":" Two ","superSource":{"id":0,"boxes":[)" + box(3) + "," + box(2) + "," + box(1) +
      R"(,{"id":0,"enabled":false,"source":7.0,"x":5,"y":6,"size":500,"crop":{"top":1,"right":2,"bottom":3,"left":4}}]}})");
  ASSERT_TRUE(nested) << nested.error().message;
  EXPECT_EQ(nested->name, "Two");
  const core::BoxPose expected{false, 7, 5, 6, 500, {1, 2, 3, 4}};
  EXPECT_EQ(nested->super_source[0], expected);
  EXPECT_EQ(nested->super_source[3].source, 1);
}

TEST(RequestBodies, SettingsPatchTakesOnlyWhatIsGiven) {
  struct Case {
    std::string body;
    std::optional<int> rate;
    std::optional<std::optional<std::string>> host;
  };
  const std::vector<Case> cases = {
      {"{}", std::nullopt, std::nullopt},
      {R"({"frameRateHz":1})", 1, std::nullopt},
      {R"({"frameRateHz":60,"atemHost":"10.0.0.2"})", 60, std::optional<std::string>{"10.0.0.2"}},
      {R"({"atemHost":""})", std::nullopt, std::optional<std::string>{}},
      {R"({"atemHost":null})", std::nullopt, std::optional<std::string>{}},
      {R"({"frameRateHz":25.0})", 25, std::nullopt},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.body);
    auto patch = parse_settings_patch(item.body);
    ASSERT_TRUE(patch) << patch.error().message;
    EXPECT_EQ(patch->frame_rate_hz, item.rate);
    EXPECT_EQ(patch->atem_host, item.host);
  }
}

TEST(MotionRecord, MissingFieldsTakeTheEditorDefaults) {
  auto empty = motion_from_json(Json::object(), "motion");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, core::default_motion());

  // Entries are placed by their live record's id; a missing duration spans the master duration;
  // nulls count as absent; an entry without a live record is passed over.
  const Json record = Json::parse(R"({
    "masterDurationMs": 2000,
    "boxes": [
      {"live": {"id": 2}, "delayMs": 250, "easing": "linear", "sourceTransition": "hide-cut",
       "entryBehavior": "top-left", "exitBehavior": "bottom", "entryScaleFromZero": true,
       "exitScaleToZero": true, "cutPoint": 0.25},
      {"live": {"id": 0}, "delayMs": null, "durationMs": 500, "easing": "wobbly", "entryBehavior": "sideways"},
      {"delayMs": 999}
    ]})");
  auto motion = motion_from_json(record, "motion");
  ASSERT_TRUE(motion) << motion.error().message;
  EXPECT_EQ(motion->master_duration_ms, 2000);
  const core::BoxMotion &third = motion->boxes[2];
  EXPECT_EQ(third.delay_ms, 250);
  EXPECT_EQ(third.duration_ms, 2000);
  EXPECT_EQ(third.easing, core::Easing::Linear);
  EXPECT_EQ(third.source_transition, core::SourceTransition::HideCut);
  EXPECT_EQ(third.entry_behavior, core::Behavior::TopLeft);
  EXPECT_EQ(third.exit_behavior, core::Behavior::Bottom);
  EXPECT_TRUE(third.entry_scale_from_zero);
  EXPECT_TRUE(third.exit_scale_to_zero);
  EXPECT_DOUBLE_EQ(third.cut_point, 0.25);
  const core::BoxMotion &first = motion->boxes[0];
  EXPECT_EQ(first.delay_ms, 0);
  EXPECT_EQ(first.duration_ms, 500);
  EXPECT_EQ(first.easing, core::easing_from_text("wobbly"));
  EXPECT_EQ(first.entry_behavior, core::Behavior::InPlace);
  EXPECT_EQ(motion->boxes[1].delay_ms, 0);
  EXPECT_EQ(motion->boxes[1].duration_ms, 2000);
}

TEST(Identifiers, UuidsAndHosts) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> uuids = {
      {"3f2b6c1e-8a4d-4f1e-9c2b-7d5e8f9a0b1c", true},
      {"3F2B6C1E-8A4D-4F1E-9C2B-7D5E8F9A0B1C", true},
      // traversal and path forms never reach a file name
      {"..", false},
      {"../library.json", false},
      {"/etc/passwd", false},
      {"3f2b6c1e-8a4d-4f1e-9c2b-7d5e8f9a0b1", false},
      {"3f2b6c1e-8a4d-4f1e-9c2b-7d5e8f9a0b1c0", false},
      {"3f2b6c1e_8a4d-4f1e-9c2b-7d5e8f9a0b1c", false},
      {"3f2b6c1e-8a4d-4f1e-9c2b-7d5e8f9a0b1g", false},
      {"", false},
  };
  for (const Case &item : uuids)
    EXPECT_EQ(is_uuid(item.text), item.valid) << item.text;

  const std::vector<Case> hosts = {
      {"192.168.1.100", true},
      {"10.0.0.1", true},
      {"atem.studio.local", true},
      {"switcher-2", true},
      {"255.255.255.255", true},
      {"256.1.1.1", false},
      {"1.2.3", false},
      {"1.2.3.4.", false},
      {"-atem", false},
      {"atem-", false},
      {"at em", false},
      {"", false},
      {"a..b", false},
      {std::string(64, 'a'), false},
      {"http://atem", false},
      {"1.2.3.4:9910", false},
  };
  for (const Case &item : hosts)
    EXPECT_EQ(is_valid_host(item.text), item.valid) << item.text;
}

TEST(SwitcherAddresses, NameTheSimulatedSwitcherOrAnAtemAndItsPort) {
  struct Case {
    std::string text;
    SwitcherKind kind;
    std::string host;
    std::optional<std::uint16_t> port;
  };
  const std::vector<Case> cases = {
      // the simulated switcher, in any case
      {"mock", SwitcherKind::Simulated, "mock", std::nullopt},
      {"MoCk", SwitcherKind::Simulated, "mock", std::nullopt},
      // an ATEM on its own port, or on the port given
      {"192.168.1.100", SwitcherKind::Atem, "192.168.1.100", std::nullopt},
      {"mock.studio.local", SwitcherKind::Atem, "mock.studio.local", std::nullopt},
      {"127.0.0.1:50123", SwitcherKind::Atem, "127.0.0.1", 50123},
      {"atem:1", SwitcherKind::Atem, "atem", 1},
      {"atem:65535", SwitcherKind::Atem, "atem", 65535},
      {"atem:09910", SwitcherKind::Atem, "atem", 9910},
  };
  for (const Case &item : cases) {
    const auto address = parse_switcher_address(item.text);
    ASSERT_TRUE(address) << item.text << ": " << address.error().message;
    EXPECT_EQ(address->kind, item.kind) << item.text;
    EXPECT_EQ(address->host, item.host) << item.text;
    EXPECT_EQ(address->port, item.port) << item.text;
  }
}

TEST(RequestPolicy, OriginsAndHosts) {
  using enum AdmittedOrigins;
  struct Case {
    std::optional<std::string_view> origin;
    OriginVerdict by_default;
    OriginVerdict for_development;
  };
  const std::vector<Case> cases = {
      {std::nullopt, OriginVerdict::NoOrigin, OriginVerdict::NoOrigin},
      {"isoquad://localhost", OriginVerdict::Allowed, OriginVerdict::Allowed},
      // the development server's page only when started for development
      {"http://localhost:5173", OriginVerdict::Refused, OriginVerdict::Allowed},
      {"http://127.0.0.1:5173", OriginVerdict::Refused, OriginVerdict::Allowed},
      // near misses and opaque origins never
      {"null", OriginVerdict::Refused, OriginVerdict::Refused},
      {"http://evil.example", OriginVerdict::Refused, OriginVerdict::Refused},
      {"http://localhost:5174", OriginVerdict::Refused, OriginVerdict::Refused},
      {"https://localhost:5173", OriginVerdict::Refused, OriginVerdict::Refused},
      {"http://localhost:5173/", OriginVerdict::Refused, OriginVerdict::Refused},
      {"isoquad://localhost.evil", OriginVerdict::Refused, OriginVerdict::Refused},
      {"", OriginVerdict::Refused, OriginVerdict::Refused},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(std::string(item.origin.value_or("(none)")));
    EXPECT_EQ(judge_origin(item.origin, App), item.by_default);
    EXPECT_EQ(judge_origin(item.origin, AppAndDevelopment), item.for_development);
  }

  EXPECT_TRUE(host_allowed(std::string_view("127.0.0.1:8090"), 8090));
  EXPECT_TRUE(host_allowed(std::string_view("localhost:8090"), 8090));
  for (const char *host : {"127.0.0.1", "127.0.0.1:8091", "evil.example:8090", "localhost.evil:8090", ""})
    EXPECT_FALSE(host_allowed(std::string_view(host), 8090)) << host;
  EXPECT_FALSE(host_allowed(std::nullopt, 8090));
}

TEST(RequestPolicy, BodiesAreJudgedFromTheHead) {
  constexpr std::size_t LIMIT = 1000;
  struct Case {
    const char *label;
    std::optional<std::string_view> transfer_encoding;
    std::vector<std::string_view> content_lengths;
    std::optional<std::size_t> length;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      // neither header: no body, as HTTP/1.1 has it for requests
      {"neither header", std::nullopt, {}, 0, 0, ""},
      // declared lengths up to the limit
      {"zero", std::nullopt, {"0"}, 0, 0, ""},
      {"some", std::nullopt, {"42"}, 42, 0, ""},
      {"the limit", std::nullopt, {"1000"}, 1000, 0, ""},
      {"surrounding blanks", std::nullopt, {" 7\t"}, 7, 0, ""},
      {"leading zeros", std::nullopt, {"0007"}, 7, 0, ""},
      // beyond the limit, however large
      {"one more", std::nullopt, {"1001"}, std::nullopt, 413, "request body is larger than 1000 bytes"},
      {"beyond 64 bits",
       std::nullopt,
       {"123456789012345678901234567890"},
       std::nullopt,
       413,
       "request body is larger than 1000 bytes"},
      // streamed bodies, whatever else the head says
      {"chunked", "chunked", {}, std::nullopt, 411, "Transfer-Encoding \"chunked\" is not accepted"},
      {"chunked with a length", "chunked", {"10"}, std::nullopt, 411, "send the body with a Content-Length"},
      {"other coding", "gzip, chunked", {}, std::nullopt, 411, "\"gzip, chunked\""},
      {"empty coding", "", {}, std::nullopt, 411, "is not accepted"},
      // lengths that are not one number
      {"negative", std::nullopt, {"-1"}, std::nullopt, 400, "Content-Length \"-1\" is not a number of bytes"},
      {"hexadecimal", std::nullopt, {"0x10"}, std::nullopt, 400, "is not a number of bytes"},
      {"empty", std::nullopt, {""}, std::nullopt, 400, "is not a number of bytes"},
      {"two numbers", std::nullopt, {"1, 1"}, std::nullopt, 400, "is not a number of bytes"},
      {"two headers", std::nullopt, {"5", "5"}, std::nullopt, 400, "more than one Content-Length"},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.label);
    const BodyVerdict verdict = judge_body(item.transfer_encoding, item.content_lengths, LIMIT);
    if (item.length) {
      ASSERT_TRUE(std::holds_alternative<std::size_t>(verdict)) << std::get<BodyRefusal>(verdict).message;
      EXPECT_EQ(std::get<std::size_t>(verdict), *item.length);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<BodyRefusal>(verdict));
    const BodyRefusal &refusal = std::get<BodyRefusal>(verdict);
    EXPECT_EQ(refusal.status, item.status);
    EXPECT_NE(refusal.message.find(item.error), std::string::npos) << refusal.message;
  }
}

} // namespace
} // namespace isoquad::daemon
