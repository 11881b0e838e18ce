// Our codec and simulator against atem-connection, an independent implementation of the
// protocol (run with node from the page package's devDependencies): its CSBP bytes equal
// ours in both layouts, its reading of every recorded SuperSource equals the daemon's (boxes,
// art and borders), and its client connects to isoquad-atem-sim, sees the dumped state
// and moves a box that the simulator then reports back.

#include "core/atem/commands.hpp"
#include "core/atem/switcher_state.hpp"
#include "switcher/atem/look_translation.hpp"

#include "atem_connection_peer.hpp"
#include "simulator_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace isoquad::atem {
namespace {

using atem_sim::run_atem_connection_peer;

// Two independent codings of the same data are brought to one comparable form, bytes as hex text
// and looks as JSON, and then checked for equality. Each test starts the peer script once with its
// whole input on the command line and pairs the answers with that input by index. The number of
// lines is asserted before any of them is parsed, because a script that fails shows up here only
// as missing JSON lines. The client test has no such pairing: it runs the simulator as a separate
// process and checks fixed values.
std::string hex(const std::vector<std::uint8_t> &bytes) {
  std::string out;
  // Room for two digits and the terminating null. The format pads with a zero, so byte 10 becomes
  // "0a" and each byte takes exactly two characters.
  char digits[3];
  for (const auto byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    out += digits;
  }
  return out;
}

// The label only names the case in a failure message; the change holds both the field mask and the
// box values.
struct BoxCase {
  const char *label;
  SuperSourceBoxChange change;
};

// The properties atem-connection is given: exactly the masked fields, in its own names.
nlohmann::json peer_properties(const SuperSourceBoxChange &change) {
  // Made an object explicitly, because a default json value is null and would stay null if the
  // mask selected nothing.
  nlohmann::json properties = nlohmann::json::object();
  const SuperSourceBox &box = change.box;
  // The mask alone decides what is sent, not the value: in the "position only" case the result is
  // {"x":1600,"y":-900}, and the box's zero source and size are left out rather than sent as
  // zeros.
  const auto set = [&](BoxField field, const char *name, const nlohmann::json &value) {
    if ((change.mask & field) != 0) {
      properties[name] = value;
    }
  };
  set(BOX_ENABLED, "enabled", box.enabled);
  set(BOX_SOURCE, "source", box.source);
  set(BOX_X, "x", box.x);
  set(BOX_Y, "y", box.y);
  set(BOX_SIZE, "size", box.size);
  set(BOX_CROPPED, "cropped", box.cropped);
  set(BOX_CROP_TOP, "cropTop", box.crop_top);
  set(BOX_CROP_BOTTOM, "cropBottom", box.crop_bottom);
  set(BOX_CROP_LEFT, "cropLeft", box.crop_left);
  set(BOX_CROP_RIGHT, "cropRight", box.crop_right);
  return properties;
}

TEST(AtemConnection, CsbpBytesEqualItsSerialisationInBothLayouts) {
  // The rows mix full and partial masks, negative positions, and values at the ends of their
  // ranges. Source 6000 is 0x1770, two different bytes, so a swapped byte order would show there,
  // which 65535 could not reveal.
  const std::vector<BoxCase> cases{
      {"every field", {BOX_ALL_FIELDS, {0, 0, true, 1, -800, 450, 500, true, 100, 200, 300, 400}}},
      {"position only", {BOX_X | BOX_Y, {0, 3, false, 0, 1600, -900, 0, false, 0, 0, 0, 0}}},
      {"limits", {BOX_ALL_FIELDS, {0, 2, true, 65535, -4800, 2700, 1000, true, 18000, 18000, 32000, 32000}}},
      {"smallest size and a source id beyond one byte",
       {BOX_SIZE | BOX_SOURCE, {0, 1, false, 6000, 0, 0, 70}}},
      {"switched off, crops only",
       {BOX_ENABLED | BOX_CROP_LEFT | BOX_CROP_RIGHT, {0, 0, false, 0, 0, 0, 0, false, 0, 0, 1, 31999}}},
      {"second SuperSource", {BOX_ALL_FIELDS, {1, 3, true, 10, -1, -1, 999, false, 0, 0, 0, 0}}},
  };
  nlohmann::json request = nlohmann::json::array();
  for (const auto &c : cases) {
    // Requests are added in case order, since the answers carry no label and are matched to the
    // cases by position.
    request.push_back({{"superSource", c.change.box.super_source},
                       {"box", c.change.box.box},
                       {"properties", peer_properties(c.change)}});
  }
  // The argument goes through a shell, so single quotes protect the double quotes of the JSON.
  // That works because the request holds only numbers, booleans and fixed names; text containing a
  // single quote would end the argument early.
  const auto lines = run_atem_connection_peer("serialize '" + request.dump() + "'");
  // Fatal, because the next statement reads the first line. On failure the message shows what the
  // script printed first, or says that it printed nothing.
  ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "no output" : lines.front());
  const auto answers = nlohmann::json::parse(lines.front());
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto &change = cases[i].change;
    // atem-connection serialises the payload only; ours carries the 8-byte command header.
    const auto before = encode(change, {2, 22});
    const auto from = encode(change, {2, 30});
    // The older layout is compared for SuperSource 0 only, so the "second SuperSource" case checks
    // just the newer bytes.
    if (change.box.super_source == 0) {
      // The braces hold two iterators and so build a vector from the range after the header;
      // encode must therefore return at least 8 bytes.
      EXPECT_EQ(hex({before.begin() + 8, before.end()}), answers[i].at("before228").get<std::string>())
          << cases[i].label;
    }
    EXPECT_EQ(hex({from.begin() + 8, from.end()}), answers[i].at("from228").get<std::string>())
        << cases[i].label;
  }
}

// The dumps that report SuperSource boxes: every generation of the look, and models with none.
const std::vector<std::string> SUPER_SOURCE_DUMPS{
    "2me-v8.1.data",
    "2me4k-v8.4.data",
    "4me4k-v7.5.2.data",
    "4me4k-v8.2.data",
    "constellation-2me-hd-v8.7.0.data",
    "constellation-2me-hd-v9.6.2.data",
    "constellation-4me-4k-v9.1.data",
    "constellation-v8.0.2.data",
    "constellation-v8.2.3.data",
    "mini-extreme-iso-g2-v10.1.1.data",
    "mini-extreme-iso-v9.5.data",
    "mini-extreme-v8.6.data",
    "sdi-extreme-iso-v8.8.data",
    "tvs-4k8-v9.3.data",
    "tvs-hd8-v9.0.data",
};

// The path is used in two ways, opened directly by read_dump and passed to the script inside
// single quotes, so it must not contain a single quote itself.
std::string dump_path(const std::string &file) {
  return std::string(ISOQUAD_SOURCE_DIR) + "/testdata/atem/dumps/" + file;
}

// Applies the file's lines in order to one state, each line being the hex text of one payload, so
// the result is what all of them together leave behind.
SwitcherState read_dump(const std::string &file) {
  std::ifstream in(dump_path(file));
  SwitcherState state;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::uint8_t> payload;
    // Takes two characters at a time: "0c1f" gives 0x0c at position 0 and 0x1f at position 2. The
    // bound leaves out an unpaired last character, such as a carriage return.
    for (std::size_t at = 0; at + 1 < line.size(); at += 2)
      payload.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(at, 2), nullptr, 16)));
    // A blank line gives no bytes and is passed over instead of being applied as an empty payload.
    if (!payload.empty()) {
      // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function
      // returning void. A rejected payload marks the test failed and reading goes on.
      EXPECT_TRUE(apply_payload(state, payload).ok()) << file;
    }
  }
  return state;
}

// atem-connection's records in the daemon's names; it keeps a box border's widths in hundredths.
nlohmann::json peer_look(const nlohmann::json &super_source) {
  nlohmann::json look = nlohmann::json::object();
  // The key is added only when the record is present. our_look leaves it out in the same way for
  // an empty optional, so a look without art compares equal on both sides.
  if (const auto &art = super_source.at("properties"); !art.is_null())
    look["art"] = {{"fillSource", art.at("artFillSource")},
                   {"keySource", art.at("artCutSource")},
                   {"placement", art.at("artOption") == 1 ? "foreground" : "background"},
                   {"preMultiplied", art.at("artPreMultiplied")},
                   {"clip", art.at("artClip")},
                   {"gain", art.at("artGain")},
                   {"invertKey", art.at("artInvertKey")}};
  if (const auto &border = super_source.at("border"); !border.is_null()) {
    // Indexed by the numeric bevel, so the order matters: 2 gives "in". The mask with 3 keeps the
    // index inside the four entries, and the words must equal those core::to_text returns.
    const char *bevels[] = {"none", "inOut", "in", "out"};
    look["border"] = {{"enabled", border.at("borderEnabled")},
                      {"bevel", bevels[border.at("borderBevel").get<int>() & 3]},
                      {"outerWidth", border.at("borderOuterWidth")},
                      {"innerWidth", border.at("borderInnerWidth")},
                      {"outerSoftness", border.at("borderOuterSoftness")},
                      {"innerSoftness", border.at("borderInnerSoftness")},
                      {"bevelSoftness", border.at("borderBevelSoftness")},
                      {"bevelPosition", border.at("borderBevelPosition")},
                      {"hue", border.at("borderHue")},
                      {"saturation", border.at("borderSaturation")},
                      {"luma", border.at("borderLuma")},
                      {"lightSourceDirection", border.at("borderLightSourceDirection")},
                      {"lightSourceAltitude", border.at("borderLightSourceAltitude")}};
  }
  nlohmann::json box_borders = nlohmann::json::array();
  for (const auto &box : super_source.at("boxes")) {
    // A missing box and a box without a border of its own both become null, which keeps the later
    // borders at their box's index.
    if (!box.is_object() || !box.contains("border")) {
      box_borders.push_back(nullptr);
      continue;
    }
    const auto &border = box.at("border");
    box_borders.push_back({{"enabled", border.at("borderEnabled")},
                           {"outerWidthVertical", border.at("borderWidthOutVertical")},
                           {"outerWidthHorizontal", border.at("borderWidthOutHorizontal")},
                           {"innerWidthLeft", border.at("borderWidthInLeft")},
                           {"innerWidthRight", border.at("borderWidthInRight")},
                           {"innerWidthTop", border.at("borderWidthInTop")},
                           {"innerWidthBottom", border.at("borderWidthInBottom")},
                           {"hue", border.at("borderHue")},
                           {"saturation", border.at("borderSaturation")},
                           {"luma", border.at("borderLuma")}});
  }
  look["boxBorders"] = box_borders;
  return look;
}

// The daemon's look in the same form, a box border's widths put in hundredths as atem-connection does.
nlohmann::json our_look(const core::Look &look) {
  nlohmann::json json = nlohmann::json::object();
  // Key names must match peer_look exactly, but their order need not, because JSON objects compare
  // by key.
  if (look.art)
    json["art"] = {{"fillSource", look.art->fill_source},
                   {"keySource", look.art->key_source},
                   {"placement", std::string(core::to_text(look.art->placement))},
                   {"preMultiplied", look.art->pre_multiplied},
                   {"clip", look.art->clip},
                   {"gain", look.art->gain},
                   {"invertKey", look.art->invert_key}};
  if (look.border) {
    const core::SuperSourceBorder &border = *look.border;
    json["border"] = {{"enabled", border.enabled},
                      {"bevel", std::string(core::to_text(border.bevel))},
                      {"outerWidth", border.outer_width},
                      {"innerWidth", border.inner_width},
                      {"outerSoftness", border.outer_softness},
                      {"innerSoftness", border.inner_softness},
                      {"bevelSoftness", border.bevel_softness},
                      {"bevelPosition", border.bevel_position},
                      {"hue", border.hue},
                      {"saturation", border.saturation},
                      {"luma", border.luma},
                      {"lightSourceDirection", border.light_source_direction},
                      {"lightSourceAltitude", border.light_source_altitude}};
  }
  // Maps the wire range 0 to 65535 onto 0 to 1600: 65535 gives 1600, and 32768 gives 800.01,
  // rounded to 800. Rounding to an integer lets the two sides be compared exactly, with no
  // tolerance.
  const auto hundredths = [](int wire) { return std::lround(wire * 1600.0 / 65535.0); };
  nlohmann::json box_borders = nlohmann::json::array();
  for (const auto &border : look.box_borders) {
    // Null holds the place of a box without a border, as in peer_look, so the two arrays line up.
    if (!border) {
      box_borders.push_back(nullptr);
      continue;
    }
    box_borders.push_back({{"enabled", border->enabled},
                           {"outerWidthVertical", hundredths(border->outer_width_vertical)},
                           {"outerWidthHorizontal", hundredths(border->outer_width_horizontal)},
                           {"innerWidthLeft", hundredths(border->inner_width_left)},
                           {"innerWidthRight", hundredths(border->inner_width_right)},
                           {"innerWidthTop", hundredths(border->inner_width_top)},
                           {"innerWidthBottom", hundredths(border->inner_width_bottom)},
                           {"hue", border->hue},
                           {"saturation", border->saturation},
                           {"luma", border->luma}});
  }
  json["boxBorders"] = box_borders;
  return json;
}

TEST(AtemConnection, ItsReadingOfEveryRecordedSuperSourceIsTheDaemons) {
  // All paths go into one command, and the script answers with a single array in the same order,
  // which the loop below relies on.
  std::string files;
  for (const auto &file : SUPER_SOURCE_DUMPS)
    files += " '" + dump_path(file) + "'";
  const auto lines = run_atem_connection_peer("dumps" + files);
  ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "no output" : lines.front());
  const auto answers = nlohmann::json::parse(lines.front());
  ASSERT_EQ(answers.size(), SUPER_SOURCE_DUMPS.size());
  for (std::size_t index = 0; index < SUPER_SOURCE_DUMPS.size(); ++index) {
    const std::string &file = SUPER_SOURCE_DUMPS[index];
    SCOPED_TRACE(file);
    const SwitcherState state = read_dump(file);
    const auto &theirs = answers[index].at("superSources");
    // With equal counts, walking their list covers ours too. If both are zero, the inner loop does
    // not run and the dump passes on the count alone.
    ASSERT_EQ(theirs.size(), std::size_t{state.topology->super_sources});
    for (const auto &super_source : theirs) {
      // The id comes from the record itself, not from its place in the list, and is the key for
      // both the boxes and the look.
      const auto id = super_source.at("index").get<std::uint8_t>();
      SCOPED_TRACE("SuperSource " + std::to_string(id));
      for (std::uint8_t box = 0; box < 4; ++box) {
        const auto &their_box = super_source.at("boxes")[box];
        // The lookup throws if the daemon's state lacks this box, so a missing box fails the test
        // instead of being compared as a default one.
        const SuperSourceBox &ours = state.boxes.at({id, box});
        // Ten fields are compared as one array, so a failure prints both full rows. The fields
        // must be listed in the same order on both sides.
        EXPECT_EQ(nlohmann::json({ours.enabled, ours.source, ours.x, ours.y, ours.size, ours.cropped,
                                  ours.crop_top, ours.crop_bottom, ours.crop_left, ours.crop_right}),
                  nlohmann::json({their_box.at("enabled"), their_box.at("source"), their_box.at("x"),
                                  their_box.at("y"), their_box.at("size"), their_box.at("cropped"),
                                  their_box.at("cropTop"), their_box.at("cropBottom"),
                                  their_box.at("cropLeft"), their_box.at("cropRight")}))
            << "box " << int{box};
      }
      EXPECT_EQ(our_look(isoquad::daemon::to_look(state, id)), peer_look(super_source));
    }
  }
}

TEST(AtemConnection, ItsClientConnectsToTheSimulatorAndMovesABox) {
  // Port 0 lets the system pick a free port, so the test cannot collide with another simulator. No
  // dump is named, so the default one is served, and the values expected of the first line depend
  // on it.
  atem_sim::SimulatorProcess simulator(ISOQUAD_ATEM_SIM_BINARY, {"--port", "0"});
  ASSERT_NE(simulator.port(), 0);
  const auto lines = run_atem_connection_peer("client " + std::to_string(simulator.port()));
  // The first line is the state seen on connecting, the second the box reported after the move. On
  // failure the last line is shown, being the furthest the client got.
  ASSERT_EQ(lines.size(), 2u) << (lines.empty() ? "no output" : lines.back());
  const auto seen = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(seen.at("productIdentifier"), "ATEM Television Studio HD8");
  // The major version sits above the low 16 bits and the minor version in them: 2 * 65536 + 30 =
  // 131102, protocol 2.30.
  EXPECT_EQ(seen.at("apiVersion"), (2 << 16) | 30);
  EXPECT_EQ(seen.at("inputCount"), 26);
  EXPECT_EQ(seen.at("firstBox").at("x"), -758);
  EXPECT_EQ(seen.at("firstBox").at("y"), 425);
  EXPECT_EQ(seen.at("firstBox").at("size"), 417);
  const auto reported = nlohmann::json::parse(lines[1]).at("reportedBox");
  // The command line passes only the port, so these numbers are the script's own and must be
  // changed together with it.
  EXPECT_EQ(reported.at("x"), 1234);
  EXPECT_EQ(reported.at("y"), -567);
  EXPECT_EQ(reported.at("size"), 321);
}

} // namespace
} // namespace isoquad::atem
