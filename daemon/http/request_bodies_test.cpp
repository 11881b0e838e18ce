/*
 * Builds JSON bodies from small text helpers, hands them to the request-body parsers and checks
 * the decoded values or the error text that comes back. The helpers nest: box feeds layout and
 * layout feeds preset_body, so a case need only spell out the part it changes. failure_of gives
 * parsers with different result types one signature, which lets a single table hold the refusals
 * of several of them. The other tests call the parsers directly and read the decoded records. The
 * tests share no state, so their order does not matter.
 */
#include "http/request_bodies.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace isoquad::daemon {
namespace {

// Overrides are appended after the defaults instead of replacing them, so an override of x leaves
// a body that holds "x" twice. The range cases depend on the parser keeping the later one: with
// the earlier, x would be 0 and the body would be accepted. `overrides` has to start with its own
// comma. A field cannot be removed this way, which is why the missing-crop case writes out its
// whole box.
std::string box(int id, const std::string &overrides = "") {
  std::string text =
      R"({"id":)" + std::to_string(id) +
      R"(,"enabled":true,"source":1,"x":0,"y":0,"size":400,"cropTop":0,"cropRight":0,"cropBottom":0,"cropLeft":0)";
  return text + overrides + "}";
}

// Only the first box can be replaced; the other three keep the ids 1 to 3. A valid layout
// therefore needs id 0 in the replacement, and box(4) gives the ids 4, 1, 2, 3 to test the id
// range. A list with another number of boxes has to be written out by the case itself.
std::string layout(const std::string &box_zero = box(0)) {
  return R"({"id":0,"boxes":[)" + box_zero + "," + box(1) + "," + box(2) + "," + box(3) + "]}";
}

// `extra` lands beside superSource at the top level of the body, not inside it, and needs a
// leading comma as well.
std::string preset_body(const std::string &super_source = layout(), const std::string &extra = "") {
  return R"({"name":"Wide","superSource":)" + super_source + extra + "}";
}

struct BadBody {
  const char *label;
  std::function<Status(std::string_view)> parse;
  std::string body;
  // Searched for within the actual message, so an entry may leave out the path before the field:
  // "cropLeft must be" also matches "superSource.boxes[0].cropLeft must be".
  std::string message;
};

// Drops the parsed value and keeps only success or the error, so that Result<PresetFields>,
// Result<std::string> and the others fit one std::function. The lambda copies the function pointer
// because it runs after failure_of has returned.
template <typename T>
std::function<Status(std::string_view)> failure_of(Result<T> (*parse)(std::string_view)) {
  return [parse](std::string_view body) -> Status {
    auto result = parse(body);
    if (result)
      return Status::success();
    return result.error();
  };
}

TEST(RequestBodies, RefuseBadInputNamingTheField) {
  const auto preset = failure_of(&parse_preset_fields);
  const auto library = failure_of(&parse_preset_library);
  const auto settings = failure_of(&parse_settings_patch);
  const auto connection = failure_of(&parse_connection_host);
  const auto recall = failure_of(&parse_recall_request);
  // Some entries also fix the order of the checks. The 40 nested lists are not an object either,
  // yet the depth message is expected, so depth has to be checked before the top-level type. The
  // value 1e300 has no fraction but fits no int, so it must be refused rather than converted.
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
      {"superSource id 2", preset, preset_body(R"({"id":2,"boxes":[]})"),
       "superSource.id must be an integer from 0 to 1"},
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
    // Ends the whole test when a body is accepted, because the next line reads an error that would
    // not exist. Later entries then do not run; the trace names the one that got through.
    ASSERT_FALSE(failure.ok());
    EXPECT_NE(failure.error().message.find(bad.message), std::string::npos) << failure.error().message;
  }
}

// Puts values exactly on their limits, as a counterpart to the table's values just outside. Left
// and right crop are both 32000 at once, so each side has to be checked by itself and not as a
// sum.
TEST(RequestBodies, AcceptTheLimitsAndBothCropForms) {
  auto limits = parse_preset_fields(preset_body(
      layout(box(0, R"(,"x":-4800,"y":2700,"size":70,"cropLeft":32000,"cropRight":32000,"cropTop":18000)"))));
  ASSERT_TRUE(limits) << limits.error().message;
  EXPECT_EQ(limits->super_source[0].x, -4800);
  EXPECT_EQ(limits->super_source[0].crop.left, 32000);
  EXPECT_EQ(limits->name, "Wide");

  EXPECT_EQ(limits->super_source_id, 0);

  // The second SuperSource, the crop as an object, integral floats, and boxes listed out of order.
  auto nested = parse_preset_fields(
      R"({"name":" Two ","superSource":{"id":1,"boxes":[)" + box(3) + "," + box(2) + "," + box(1) +
      R"(,{"id":0,"enabled":false,"source":7.0,"x":5,"y":6,"size":500,"crop":{"top":1,"right":2,"bottom":3,"left":4}}]}})");
  ASSERT_TRUE(nested) << nested.error().message;
  EXPECT_EQ(nested->name, "Two");
  EXPECT_EQ(nested->super_source_id, 1);
  // The crop values 1, 2, 3, 4 are top, right, bottom and left, all different so that two swapped
  // sides break the comparison. The source is written 7.0 in the body and must arrive as the
  // integer 7.
  const core::BoxPose expected{false, 7, 5, 6, 500, {1, 2, 3, 4}};
  // Box 0 came last in the list and box 3 first, so finding them at indexes 0 and 3 shows that the
  // id decides the place, not the position. Box 3 has its crop as flat fields, so one body may mix
  // both forms.
  EXPECT_EQ(nested->super_source[0], expected);
  EXPECT_EQ(nested->super_source[3].source, 1);
}

// A name is checked alike wherever a preset is stored: created, captured, updated (the same body
// as created) and in a whole library, which is also how a show file's presets arrive.
TEST(RequestBodies, NamesAreCheckedAlikeOnEveryRoute) {
  // Adds quotes but escapes nothing, so the text must already be valid inside a JSON string. The
  // tab and line feed around "Two Up" reach the parser as escapes, and their absence from the
  // stored name shows that trimming comes after decoding.
  const auto quoted = [](const std::string &text) { return "\"" + text + "\""; };
  // 200 characters of two bytes each in UTF-8: as JSON text and as stored.
  std::string longest;
  std::string longest_stored;
  // Each round adds six bytes of JSON text and two stored bytes, 1200 and 400 in the end. A limit
  // counted in bytes of either form would refuse this name; counted in characters it is exactly
  // 200, and the case with one more "x" makes 201.
  for (int index = 0; index < 200; ++index) {
    longest += "\\u00e9";
    longest_stored += "\xc3\xa9";
  }
  struct Case {
    std::string name; // as JSON text
    // No value means that the name must be refused, and `error` is then the text to look for. With
    // a value, `error` is not read.
    std::optional<std::string> stored;
    std::string error;
  };
  const std::vector<Case> cases = {
      {quoted(" pad "), "pad", ""},
      {quoted("\\tTwo Up\\n"), "Two Up", ""},
      {quoted(longest), longest_stored, ""},
      {quoted(""), std::nullopt, "name must not be empty"},
      {quoted("   "), std::nullopt, "name must not be empty"},
      {quoted(longest + "x"), std::nullopt, "name must be at most 200 characters"},
  };
  // Only the library body gets an id, since its records are refused without one. The trailing
  // comma lets the name follow directly.
  const std::string id = R"("id":"3f2b6c1e-8a4d-4f1e-9c2b-7d5e8f9a0b1c",)";
  for (const Case &item : cases) {
    SCOPED_TRACE(item.name);
    const std::string fields = R"("name":)" + item.name;
    // Reduces three result types to the stored name or the error, so one loop can check every
    // route. Each name is read only after its own success test, as a refused body has none.
    std::vector<std::pair<const char *, Result<std::string>>> results;
    auto created = parse_preset_fields("{" + fields + R"(,"superSource":)" + layout() + "}");
    results.emplace_back("created", created ? Result<std::string>(created->name) : created.error());
    auto captured = parse_capture_fields("{" + fields + "}");
    results.emplace_back("captured", captured ? Result<std::string>(captured->name) : captured.error());
    auto library =
        parse_preset_library(R"({"presets":[{)" + id + fields + R"(,"superSource":)" + layout() + "}]}");
    results.emplace_back("library", library ? Result<std::string>(library->front().name) : library.error());
    for (const auto &[route, result] : results) {
      SCOPED_TRACE(route);
      if (item.stored) {
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(*result, *item.stored);
      } else {
        ASSERT_FALSE(result);
        // Part of the message is enough here, because the library puts "presets[0]." in front of
        // the field.
        EXPECT_NE(result.error().message.find(item.error), std::string::npos) << result.error().message;
      }
    }
  }
  // The library names the record at fault.
  auto library =
      parse_preset_library(R"({"presets":[{)" + id + R"("name":" ","superSource":)" + layout() + "}]}");
  ASSERT_FALSE(library);
  // Compared as a whole, unlike in the loop, so a missing or wrong record index fails here.
  EXPECT_EQ(library.error().message, "presets[0].name must not be empty");
}

TEST(RequestBodies, SettingsPatchTakesOnlyWhatIsGiven) {
  struct Case {
    std::string body;
    std::optional<int> rate;
    // Two levels keep three outcomes apart: the outer optional is empty when the field is absent,
    // the inner one is empty when the field is null, and otherwise there is a host. With one
    // level, a patch of the frame rate alone would look like one that sets the host to null.
    std::optional<std::optional<std::string>> host;
  };
  // std::nullopt leaves the outer optional empty, while std::optional<std::string>{} fills it with
  // an empty inner one. They look alike but expect different results, so a new case must pick the
  // right one.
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
    // Both fields are compared in every case, so a parser that filled in a default for a field not
    // sent would fail.
    EXPECT_EQ(patch->frame_rate_hz, item.rate);
    EXPECT_EQ(patch->atem_host, item.host);
  }
}

} // namespace
} // namespace isoquad::daemon
