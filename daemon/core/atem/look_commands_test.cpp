// The look's change commands against atem-connection's serializer, in every layout: each case of
// testdata/atem/atem-connection-look.json decodes to the change its properties describe and that
// change encodes to its bytes. The state commands are checked against the recorded dumps (there
// and in daemon/atem-sim/atem_connection_test.cpp).

#include "core/atem/look_commands.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace isoquad::atem {
namespace {

// One recorded command with the properties it stands for. The version selects the layout, and
// super_source and box address the target, since neither is among the properties. The index is the
// case's position in the file and keeps the generated test names apart.
struct LookCase {
  std::string name;
  ProtocolVersion version;
  std::uint8_t super_source = 0;
  std::uint8_t box = 0;
  nlohmann::json properties;
  std::vector<std::uint8_t> payload;
  std::size_t index = 0;
};

// Takes two digits per byte, so "00740c" gives 00 74 0c. The bound at + 1 < size keeps substr on
// full pairs: a lone last digit is left out, and empty text gives no bytes.
std::vector<std::uint8_t> from_hex(const std::string &text) {
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at + 1 < text.size(); at += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(at, 2), nullptr, 16)));
  return out;
}

// Runs while the parameterized suite is set up, before any test body. An unreadable file or an
// absent key therefore shows up as an exception from the JSON library, not as a failed case.
std::vector<LookCase> load_cases() {
  std::ifstream file(std::string(ISOQUAD_SOURCE_DIR) + "/testdata/atem/atem-connection-look.json");
  const auto cases = nlohmann::json::parse(file);
  std::vector<LookCase> out;
  for (const auto &entry : cases) {
    const std::string protocol = entry.at("protocol");
    LookCase item;
    item.name = entry.at("name");
    // The text is cut at fixed places: "2.28" gives major 2 from its first character and minor 28
    // from everything after the dot. This holds for a one-digit major version.
    item.version = {static_cast<std::uint16_t>(std::stoi(protocol.substr(0, 1))),
                    static_cast<std::uint16_t>(std::stoi(protocol.substr(2)))};
    item.super_source = entry.at("superSource").get<std::uint8_t>();
    // Commands that address no box have null here, and get<std::uint8_t>() would throw on null, so
    // they fall back to 0.
    item.box = entry.at("box").is_null() ? 0 : entry.at("box").get<std::uint8_t>();
    item.properties = entry.at("properties");
    item.payload = from_hex(entry.at("payload"));
    item.index = out.size();
    out.push_back(item);
  }
  return out;
}

// Turns a pointer to a member into a function that assigns the JSON value to it. Members of type
// bool, integer and so on thereby share one signature per record and can sit in one table. The
// value is converted to the member's type but not scaled.
template <typename Record, typename Value>
std::function<void(Record &, const nlohmann::json &)> set(Value Record::*member) {
  return [member](Record &record, const nlohmann::json &value) {
    if constexpr (std::is_same_v<Value, bool>)
      record.*member = value.get<bool>();
    else
      record.*member = value.get<Value>();
  };
}

// Ties a field's mask bit to the code that writes that field. A row that pairs the wrong two would
// build an expected change whose mask names one field while another one holds the value.
template <typename Record, typename Mask> struct Property {
  Mask bit;
  std::function<void(Record &, const nlohmann::json &)> assign;
};

// atem-connection's names for each field. It takes a box border's widths in hundredths and sends
// round(width * 65535 / 1600); the daemon keeps the wire's value.
const std::map<std::string, Property<SuperSourceArt, std::uint8_t>> ART{
    {"artFillSource", {ART_FILL_SOURCE, set(&SuperSourceArt::fill_source)}},
    {"artCutSource", {ART_KEY_SOURCE, set(&SuperSourceArt::key_source)}},
    {"artOption", {ART_PLACEMENT, set(&SuperSourceArt::placement)}},
    {"artPreMultiplied", {ART_PRE_MULTIPLIED, set(&SuperSourceArt::pre_multiplied)}},
    {"artClip", {ART_CLIP, set(&SuperSourceArt::clip)}},
    {"artGain", {ART_GAIN, set(&SuperSourceArt::gain)}},
    {"artInvertKey", {ART_INVERT_KEY, set(&SuperSourceArt::invert_key)}},
};

// Serves both the CSSc and the CSBd cases. Its widths go through set() as they are, unlike those
// of a box border. Names such as borderHue also appear in BOX_BORDER with a different bit, so the
// tables can't be merged; the command name decides which one applies.
const std::map<std::string, Property<SuperSourceBorder, std::uint16_t>> BORDER{
    {"borderEnabled", {BORDER_ENABLED, set(&SuperSourceBorder::enabled)}},
    {"borderBevel", {BORDER_BEVEL, set(&SuperSourceBorder::bevel)}},
    {"borderOuterWidth", {BORDER_OUTER_WIDTH, set(&SuperSourceBorder::outer_width)}},
    {"borderInnerWidth", {BORDER_INNER_WIDTH, set(&SuperSourceBorder::inner_width)}},
    {"borderOuterSoftness", {BORDER_OUTER_SOFTNESS, set(&SuperSourceBorder::outer_softness)}},
    {"borderInnerSoftness", {BORDER_INNER_SOFTNESS, set(&SuperSourceBorder::inner_softness)}},
    {"borderBevelSoftness", {BORDER_BEVEL_SOFTNESS, set(&SuperSourceBorder::bevel_softness)}},
    {"borderBevelPosition", {BORDER_BEVEL_POSITION, set(&SuperSourceBorder::bevel_position)}},
    {"borderHue", {BORDER_HUE, set(&SuperSourceBorder::hue)}},
    {"borderSaturation", {BORDER_SATURATION, set(&SuperSourceBorder::saturation)}},
    {"borderLuma", {BORDER_LUMA, set(&SuperSourceBorder::luma)}},
    {"borderLightSourceDirection",
     {BORDER_LIGHT_SOURCE_DIRECTION, set(&SuperSourceBorder::light_source_direction)}},
    {"borderLightSourceAltitude",
     {BORDER_LIGHT_SOURCE_ALTITUDE, set(&SuperSourceBorder::light_source_altitude)}},
};

// Stands in for set() on box border widths, because the JSON value and the wire value differ in
// scale there.
std::function<void(SuperSourceBoxBorder &, const nlohmann::json &)>
width(std::uint16_t SuperSourceBoxBorder::*member) {
  return [member](SuperSourceBoxBorder &border, const nlohmann::json &value) {
    // Adding 0.5 before floor rounds halves up. A width of 40 becomes 1638.375 and is stored as
    // 1638; 1600 becomes 65535, the largest value the field holds.
    border.*member = static_cast<std::uint16_t>(std::floor(value.get<double>() * 65535.0 / 1600.0 + 0.5));
  };
}

// The six widths are scaled by width(), while hue, saturation and luma go through set() because
// their JSON numbers are already the wire's.
const std::map<std::string, Property<SuperSourceBoxBorder, std::uint16_t>> BOX_BORDER{
    {"borderEnabled", {BOX_BORDER_ENABLED, set(&SuperSourceBoxBorder::enabled)}},
    {"borderWidthOutVertical",
     {BOX_BORDER_OUTER_WIDTH_VERTICAL, width(&SuperSourceBoxBorder::outer_width_vertical)}},
    {"borderWidthOutHorizontal",
     {BOX_BORDER_OUTER_WIDTH_HORIZONTAL, width(&SuperSourceBoxBorder::outer_width_horizontal)}},
    {"borderWidthInLeft", {BOX_BORDER_INNER_WIDTH_LEFT, width(&SuperSourceBoxBorder::inner_width_left)}},
    {"borderWidthInRight", {BOX_BORDER_INNER_WIDTH_RIGHT, width(&SuperSourceBoxBorder::inner_width_right)}},
    {"borderWidthInTop", {BOX_BORDER_INNER_WIDTH_TOP, width(&SuperSourceBoxBorder::inner_width_top)}},
    {"borderWidthInBottom",
     {BOX_BORDER_INNER_WIDTH_BOTTOM, width(&SuperSourceBoxBorder::inner_width_bottom)}},
    {"borderHue", {BOX_BORDER_HUE, set(&SuperSourceBoxBorder::hue)}},
    {"borderSaturation", {BOX_BORDER_SATURATION, set(&SuperSourceBoxBorder::saturation)}},
    {"borderLuma", {BOX_BORDER_LUMA, set(&SuperSourceBoxBorder::luma)}},
};

// The masked change the case's properties describe; every property is one of the table's.
template <typename Record, typename Mask>
std::pair<Mask, Record> described(const std::map<std::string, Property<Record, Mask>> &table,
                                  const nlohmann::json &properties, Record record) {
  // The record arrives by value with its super source and box already filled in. Fields that no
  // property names keep what the caller gave them, so they must match what the decoder yields for
  // the same payload.
  Mask mask = 0;
  for (const auto &[name, value] : properties.items()) {
    const auto found = table.find(name);
    // A CSSc case mixes art and border properties and is passed through both tables, so each pass
    // has to skip the other's names. A name in no table is skipped as well; the count at the top
    // of the test body is what catches it.
    if (found == table.end())
      continue;
    // The or is computed as int, hence the cast back to Mask. The bit and the value are set in the
    // same step, so the mask can't name a field that was left unassigned.
    mask = static_cast<Mask>(mask | found->second.bit);
    found->second.assign(record, value);
  }
  return {mask, record};
}

// Drops the 8-byte command header, since the recorded payloads start after it. The command must be
// at least 8 bytes long, or begin() + 8 would lie past its end.
std::vector<std::uint8_t> payload_of(const std::vector<std::uint8_t> &command) {
  return {command.begin() + 8, command.end()};
}

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// LookCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const LookCase &item, std::ostream *out) {
  *out << item.name << " (protocol " << item.version.text() << ")";
}

class AtemConnectionLook : public testing::TestWithParam<LookCase> {};

// Each case is checked in both directions against the same expected change, built from the JSON
// alone. A decoder and an encoder that shared the same mistake would pass a mere round trip but
// fail here.
TEST_P(AtemConnectionLook, DecodesToTheChangeItDescribesAndEncodesToItsBytes) {
  const LookCase &item = GetParam();
  std::size_t known = 0;
  // The || yields one bool per property, so borderHue, which is in two tables, still adds 1. The
  // sum equals the number of properties exactly when each name is in at least one table.
  for (const auto &[name, value] : item.properties.items())
    known += ART.contains(name) || BORDER.contains(name) || BOX_BORDER.contains(name);
  // Has to stop the test before described() runs, which would drop an unknown name without a word.
  ASSERT_EQ(known, item.properties.size()) << "a property the test does not know";

  if (item.name == "CSSc") {
    SuperSourceArt art;
    art.super_source = item.super_source;
    const auto [art_mask, art_fields] = described(ART, item.properties, art);
    // The border starts from its defaults, without the case's super source; in this combined
    // command the super source is carried by the art.
    const auto [border_mask, border_fields] = described(BORDER, item.properties, SuperSourceBorder{});
    const PropertiesChange expected{{art_mask, art_fields}, {border_mask, border_fields}};
    const auto decoded = decode_properties_change(item.payload, item.version);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(*decoded, expected);
    // Both changes go in together. Encoding them one at a time would give two commands, neither
    // equal to the recorded payload.
    const auto commands = encode_look_change(expected.art, expected.border, item.version);
    ASSERT_EQ(commands.size(), 1u) << "the art and the border share the command before 2.28";
    EXPECT_EQ(payload_of(commands[0]), item.payload);
  } else if (item.name == "CSBd") {
    SuperSourceBorder border;
    border.super_source = item.super_source;
    const auto [mask, fields] = described(BORDER, item.properties, border);
    const BorderChange expected{mask, fields};
    const auto decoded = decode_border_change(item.payload);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(*decoded, expected);
    // The empty art change has mask 0 and so adds no command of its own, which leaves the border's
    // as the single result.
    const auto commands = encode_look_change(ArtChange{}, expected, item.version);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(payload_of(commands[0]), item.payload);
  } else if (item.name == "CSSB") {
    SuperSourceBoxBorder border;
    // The super source and the box are part of the compared record, so both must be set before
    // described() copies it.
    border.super_source = item.super_source;
    border.box = item.box;
    const auto [mask, fields] = described(BOX_BORDER, item.properties, border);
    const BoxBorderChange expected{mask, fields};
    const auto decoded = decode_box_border_change(item.payload);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(*decoded, expected);
    EXPECT_EQ(payload_of(encode(expected)), item.payload);
  } else {
    // A command name that the branches above don't handle fails here, so new entries in the JSON
    // can't pass unchecked.
    FAIL() << "no expectations for " << item.name;
  }
}

// Gives names such as CSSc_v27_0. GoogleTest wants unique names of letters, digits and
// underscores, so the version's dot can't be used and the index separates cases with the same
// command and version.
INSTANTIATE_TEST_SUITE_P(AllCases, AtemConnectionLook, testing::ValuesIn(load_cases()),
                         [](const auto &param_info) {
                           return param_info.param.name + "_v" +
                                  std::to_string(param_info.param.version.minor) + "_" +
                                  std::to_string(param_info.param.index);
                         });

TEST(LookCommands, ChangesMarkExactlyTheFieldsThatDifferAndStatesRoundTrip) {
  SuperSourceBorder from{1, true, 1, 50, 50, 0, 0, 0, 50, 0, 0, 1000, 360, 25};
  SuperSourceBorder to = from;
  // Equal records must give mask 0, which is what lets the encoder send nothing.
  EXPECT_EQ(border_change(from, to).mask, 0);
  to.hue = 1200;
  to.enabled = false;
  const auto change = border_change(from, to);
  // enabled went from true to false and is marked all the same: the mask records a difference, not
  // a value that is set.
  EXPECT_EQ(change.mask, BORDER_HUE | BORDER_ENABLED);
  EXPECT_EQ(apply_change(from, change), to);
  BorderChange partial = change;
  // The change still holds enabled = false in its fields, but only the hue is marked now. Applying
  // it must leave enabled at true, which shows that unmarked fields are ignored.
  partial.mask = BORDER_HUE;
  SuperSourceBorder expected = from;
  expected.hue = 1200;
  EXPECT_EQ(apply_change(from, partial), expected);

  // Nothing to send for nothing changed; from 2.28 the art and the border go apart.
  EXPECT_TRUE(encode_look_change(ArtChange{}, BorderChange{}, {2, 27}).empty());
  EXPECT_TRUE(encode_look_change(ArtChange{}, BorderChange{}, {2, 30}).empty());
  const ArtChange art{ART_CLIP, SuperSourceArt{1, 3010, 3011, 1, true, 400, 700, false}};
  // The same pair of changes makes two commands at 2.30 and one at 2.27.
  EXPECT_EQ(encode_look_change(art, change, {2, 30}).size(), 2u);
  EXPECT_EQ(encode_look_change(art, change, {2, 27}).size(), 1u);

  // The simulator's reports read back as they were written, in each layout.
  const SuperSourceProperties old_layout{
      SuperSourceArt{0, 3010, 3011, 1, true, 400, 700, true},
      SuperSourceBorder{0, true, 3, 1600, 25, 100, 1, 50, 99, 3599, 1000, 0, 1800, 100}};
  const auto old_bytes = encode_properties_state(old_layout, {2, 27});
  EXPECT_EQ(decode_properties_state(payload_of(old_bytes), {2, 27}).value(), old_layout);
  // At 2.30 the properties report holds the art alone, so the border must come back as nullopt and
  // not as a default record.
  const SuperSourceProperties new_layout{old_layout.art, std::nullopt};
  EXPECT_EQ(
      decode_properties_state(payload_of(encode_properties_state(new_layout, {2, 30})), {2, 30}).value(),
      new_layout);
  EXPECT_EQ(decode_border_state(payload_of(encode_border_state(from))).value(), from);
  // The six widths all differ, from 65535 down to 1, so a swap of two of them between writer and
  // reader would break the comparison.
  const SuperSourceBoxBorder box{1, 3, true, 65535, 1, 2, 3, 4, 5, 3599, 1000, 999};
  EXPECT_EQ(decode_box_border_state(payload_of(encode_box_border_state(box))).value(), box);
}

TEST(LookCommands, OnlyTheDocumentedBytesAreReadAndShortPayloadsRefused) {
  // The SSrc and SSSB of a Mini Extreme ISO G2, with stray bytes in their padding.
  const auto art = decode_properties_state(from_hex("00740c8a0c8b010001f402bc006f6772"), {2, 32});
  ASSERT_TRUE(art) << art.error().message;
  // Read from the hex: 0c8a is 3210, 0c8b is 3211, 01f4 is 500 and 02bc is 700. The stray 74 and
  // the closing 6f 67 72 must leave no trace in the record.
  EXPECT_EQ(art->art, (SuperSourceArt{0, 3210, 3211, 1, false, 500, 700, false}));
  EXPECT_FALSE(art->border);
  const auto box = decode_box_border_state(from_hex("0002006e0665066506650665066506650000000003e84350"));
  ASSERT_TRUE(box) << box.error().message;
  // Here 02 is the box, each 0665 is 1637 and 03e8 is 1000; the stray 6e and the closing 43 50 are
  // passed over.
  EXPECT_EQ(*box, (SuperSourceBoxBorder{0, 2, false, 1637, 1637, 1637, 1637, 1637, 1637, 0, 0, 1000}));

  const std::vector<std::uint8_t> fifteen(15, 0);
  EXPECT_EQ(decode_properties_state(fifteen, {2, 30}).error().message,
            "ATEM command SSrc has 15 payload bytes, fewer than the 16 it needs");
  // Sixteen bytes are enough for this report at 2.30, but the 2.27 layout also holds the border
  // and needs more.
  EXPECT_FALSE(decode_properties_state(std::vector<std::uint8_t>(16, 0), {2, 27}));
  EXPECT_FALSE(decode_border_state(fifteen));
  EXPECT_FALSE(decode_box_border_state(fifteen));
  EXPECT_FALSE(decode_properties_change(fifteen, {2, 30}));
  EXPECT_FALSE(decode_border_change(fifteen));
  EXPECT_FALSE(decode_box_border_change(fifteen));
}

} // namespace
} // namespace isoquad::atem
