// Every case of the independent implementation's command list, decoded field by field and
// encoded back byte for byte.

#include "core/atem/commands.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace isoquad::atem {
namespace {

// One entry of the list. `bytes` is the whole command with its header, as decode_commands expects
// it, `fields` holds the expected values by the list's own key names, and `version` selects the
// layout for decoding and encoding.
struct FixtureCase {
  std::string name;
  ProtocolVersion version;
  std::vector<std::uint8_t> bytes;
  nlohmann::json fields;
};

// Two hex digits and one separator per byte, hence the step of 3: "0A-1F" is read at 0 and 3 and
// gives 10 and 31. A lone digit at the end is ignored, an empty string gives no bytes, and
// std::stoi throws where no hex digit starts the pair.
std::vector<std::uint8_t> from_dashed_hex(const std::string &text) {
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at + 1 < text.size(); at += 3) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(at, 2), nullptr, 16)));
  }
  return out;
}

// Called while the parameterised suite is being set up, before any test runs. An unreadable file
// or a missing key therefore shows up as an exception from the JSON library, not as a failed
// expectation.
std::vector<FixtureCase> load_cases() {
  std::ifstream file(std::string(ISOQUAD_SOURCE_DIR) + "/testdata/atem/libatem-commands.json");
  const auto cases = nlohmann::json::parse(file);
  std::vector<FixtureCase> out;
  for (const auto &entry : cases) {
    // Major and minor are packed into one number, major in the upper 16 bits: 131100 is 2 * 65536
    // + 28, so 2.28.
    const auto first_version = entry.at("firstVersion").get<std::uint32_t>();
    out.push_back({entry.at("name").get<std::string>(),
                   {static_cast<std::uint16_t>(first_version >> 16),
                    static_cast<std::uint16_t>(first_version & 0xffff)},
                   from_dashed_hex(entry.at("bytes").get<std::string>()),
                   entry.at("command")});
  }
  return out;
}

// The list gives positions in 1/100 and sizes and crops in 1/1000 of the wire units.
long wire(const nlohmann::json &fields, const char *key, double scale) {
  // Rounds instead of truncating because decimal fractions are inexact as doubles: 0.29 * 100
  // comes out just below 29 and would be cut to 28.
  return std::lround(fields.at(key).get<double>() * scale);
}

// Serves both SSBP and CSBP. The checks are EXPECT, not ASSERT, so one run shows all the fields
// that differ.
void expect_box_fields(const SuperSourceBox &box, const nlohmann::json &fields) {
  // Entries without an SSrcId expect 0, the value the decoders leave when the layout carries no
  // id.
  EXPECT_EQ(box.super_source, fields.value("SSrcId", 0));
  EXPECT_EQ(box.box, fields.at("BoxIndex").get<int>());
  EXPECT_EQ(box.enabled, fields.at("Enabled").get<bool>());
  // Entries use one of two keys for the source. If neither is there, the second at() throws.
  EXPECT_EQ(box.source,
            fields.contains("Source") ? fields.at("Source").get<int>() : fields.at("InputSource").get<int>());
  EXPECT_EQ(box.x, wire(fields, "PositionX", 100));
  EXPECT_EQ(box.y, wire(fields, "PositionY", 100));
  EXPECT_EQ(box.size, wire(fields, "Size", 1000));
  EXPECT_EQ(box.cropped, fields.at("Cropped").get<bool>());
  EXPECT_EQ(box.crop_top, wire(fields, "CropTop", 1000));
  EXPECT_EQ(box.crop_bottom, wire(fields, "CropBottom", 1000));
  EXPECT_EQ(box.crop_left, wire(fields, "CropLeft", 1000));
  EXPECT_EQ(box.crop_right, wire(fields, "CropRight", 1000));
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FixtureCase. Without it, failures would show the parameter as raw bytes.
void PrintTo(const FixtureCase &fixture, std::ostream *out) {
  *out << fixture.name << " (protocol " << fixture.version.text() << ")";
}

class LibatemCommand : public testing::TestWithParam<FixtureCase> {};

// Takes the command apart with decode_commands, picks the decoder by name, compares each field
// with the list, then encodes the result and compares it with the original bytes.
TEST_P(LibatemCommand, DecodesFieldByFieldAndEncodesByteForByte) {
  const FixtureCase &fixture = GetParam();
  const auto commands = decode_commands(fixture.bytes);
  // ASSERT, because the lines below dereference the result and take its first command.
  ASSERT_TRUE(commands) << commands.error().message;
  ASSERT_EQ(commands->size(), 1u);
  const CommandView command = commands->front();
  ASSERT_EQ(command.name_text(), fixture.name);
  const auto &fields = fixture.fields;

  // Filled by the branches that can encode and compared once after the chain; a branch that
  // neither fills it nor returns would fail there.
  std::vector<std::uint8_t> encoded;
  if (fixture.name == "_ver") {
    const auto decoded = decode_version(command.payload);
    ASSERT_TRUE(decoded) << decoded.error().message;
    // Packed like firstVersion, major in the upper half.
    const auto expected = fields.at("ProtocolVersion").get<std::uint32_t>();
    EXPECT_EQ(decoded->version, (ProtocolVersion{static_cast<std::uint16_t>(expected >> 16),
                                                 static_cast<std::uint16_t>(expected & 0xffff)}));
    encoded = encode(*decoded);
  } else if (fixture.name == "_pin") {
    const auto decoded = decode_product_identifier(command.payload);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->name, fields.at("Name").get<std::string>());
    EXPECT_EQ(decoded->model, fields.at("Model").get<int>());
    encoded = encode(*decoded);
  } else if (fixture.name == "_top") {
    const auto decoded = decode_topology(command.payload, fixture.version);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->mix_effect_blocks, fields.at("MixEffectBlocks").get<int>());
    EXPECT_EQ(decoded->video_sources, fields.at("VideoSources").get<int>());
    EXPECT_EQ(decoded->downstream_keyers, fields.at("DownstreamKeyers").get<int>());
    EXPECT_EQ(decoded->auxiliaries, fields.at("Auxiliaries").get<int>());
    EXPECT_EQ(decoded->mix_minus_outputs, fields.at("MixMinusOutputs").get<int>());
    EXPECT_EQ(decoded->media_players, fields.at("MediaPlayers").get<int>());
    EXPECT_EQ(decoded->serial_ports, fields.at("SerialPort").get<int>());
    EXPECT_EQ(decoded->hyperdecks, fields.at("HyperDecks").get<int>());
    EXPECT_EQ(decoded->dves, fields.at("DVE").get<int>());
    EXPECT_EQ(decoded->stingers, fields.at("Stingers").get<int>());
    EXPECT_EQ(decoded->super_sources, fields.at("SuperSource").get<int>());
    // Presence is checked apart from the value, since value_or(0) alone would treat a missing
    // count and a count of zero as equal.
    EXPECT_EQ(decoded->multiviewers.has_value(), fields.contains("Multiviewers"));
    EXPECT_EQ(decoded->multiviewers.value_or(0), fields.value("Multiviewers", 0));
    EXPECT_EQ(decoded->talkback_channels.has_value(), fields.contains("TalkbackChannels"));
    EXPECT_EQ(decoded->talkback_channels.value_or(0), fields.value("TalkbackChannels", 0));
    return; // read only: Isoquad never sends a topology
  } else if (fixture.name == "_SSC") {
    const auto decoded = decode_super_source_config(command.payload, fixture.version);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->super_source, fields.value("SSrcId", 0));
    EXPECT_EQ(decoded->box_count, fields.at("Boxes").get<int>());
    encoded = encode(*decoded, fixture.version);
  } else if (fixture.name == "InPr") {
    const auto decoded = decode_input_properties(command.payload);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->id, fields.at("Id").get<int>());
    EXPECT_EQ(decoded->long_name, fields.at("LongName").get<std::string>());
    EXPECT_EQ(decoded->short_name, fields.at("ShortName").get<std::string>());
    EXPECT_EQ(decoded->names_default, fields.at("AreNamesDefault").get<bool>());
    EXPECT_EQ(decoded->available_external_ports, fields.at("AvailableExternalPorts").get<int>());
    EXPECT_EQ(decoded->external_port_type, fields.at("ExternalPortType").get<int>());
    EXPECT_EQ(decoded->internal_port_type, fields.at("InternalPortType").get<int>());
    EXPECT_EQ(decoded->source_availability, fields.at("SourceAvailability").get<int>());
    EXPECT_EQ(decoded->mix_effect_availability, fields.at("MeAvailability").get<int>());
    encoded = encode(*decoded);
  } else if (fixture.name == "SSBP") {
    const auto decoded = decode_box_state(command.payload, fixture.version);
    ASSERT_TRUE(decoded) << decoded.error().message;
    expect_box_fields(*decoded, fields);
    encoded = encode_box_state(*decoded, fixture.version);
  } else if (fixture.name == "CSBP") {
    const auto decoded = decode_box_change(command.payload, fixture.version);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->mask, fields.at("Mask").get<int>());
    expect_box_fields(decoded->box, fields);
    encoded = encode(*decoded, fixture.version);
  } else {
    // FAIL leaves the test at once, so a command added to the list without a branch here cannot
    // slip through.
    FAIL() << "no expectations for " << fixture.name;
  }
  // Covers the header too. Since unused bytes are encoded as zero, a non-zero byte in such a gap
  // of the list would also show up here.
  EXPECT_EQ(encoded, fixture.bytes);
}

// GoogleTest wants parameter names that are unique and made of letters, digits and underscores.
// The index makes them unique when name and minor version repeat: _ver at 2.0 with index 3 becomes
// _ver_v0_3.
std::string case_name(const testing::TestParamInfo<FixtureCase> &info) {
  std::string name =
      info.param.name + "_v" + std::to_string(info.param.version.minor) + "_" + std::to_string(info.index);
  for (char &c : name) {
    // The cast matters: std::isalnum is undefined for negative values, which a plain char can
    // hold.
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      c = '_';
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(AllCases, LibatemCommand, testing::ValuesIn(load_cases()), case_name);

// Layouts that the version decides, and payloads that do not fit them.
TEST(CommandLayouts, RejectsPayloadsThatDoNotFitTheVersionsLayout) {
  const std::vector<std::uint8_t> twenty(20, 0);
  const std::vector<std::uint8_t> twenty_four(24, 0);
  // Both lengths on both sides of the 2.28 boundary: each is accepted by exactly one of the two
  // layouts.
  EXPECT_TRUE(decode_box_state(twenty, {2, 27}));
  EXPECT_FALSE(decode_box_state(twenty, {2, 28}));
  EXPECT_TRUE(decode_box_state(twenty_four, {2, 28}));
  EXPECT_FALSE(decode_box_state(twenty_four, {2, 27}));
  // A CSBP needs 24 bytes whatever the version, so 20 fail here for length alone.
  EXPECT_FALSE(decode_box_change(twenty, {2, 28}));
  EXPECT_FALSE(decode_input_properties(twenty));
  EXPECT_FALSE(decode_version(std::span(twenty).first(3)));
  EXPECT_FALSE(decode_product_identifier(twenty));
  // 12 bytes would be enough at 2.27, which needs 11, but 2.30 needs 14.
  EXPECT_FALSE(decode_topology(std::span(twenty).first(12), {2, 30}));
  const auto error = decode_box_state(twenty, {2, 28});
  // The full text is compared to pin down the order of actual size, version and expected size in
  // the message.
  EXPECT_EQ(error.error().message, "ATEM command SSBP has 20 payload bytes where protocol 2.28 has 24");
}

TEST(CommandLayouts, BoxChangeMarksExactlyTheFieldsThatDiffer) {
  // In field order: SuperSource 0, box 2, enabled, source 1, x 100, y -200, size 500, not cropped,
  // all four crops 0.
  SuperSourceBox from{0, 2, true, 1, 100, -200, 500, false, 0, 0, 0, 0};
  SuperSourceBox to = from;
  EXPECT_EQ(box_change(from, to).mask, 0);
  to.x = 101;
  to.crop_right = 7;
  to.enabled = false;
  const auto change = box_change(from, to);
  // 4 | 512 | 1 = 517. Any further bit would mean that an equal field was marked.
  EXPECT_EQ(change.mask, BOX_X | BOX_CROP_RIGHT | BOX_ENABLED);
  // The way back works because both boxes have the same SuperSource and box number, which a change
  // does not transfer.
  EXPECT_EQ(apply_change(from, change), to);
  // Unmasked fields of the change are ignored.
  auto partial = change;
  // The change still holds enabled = false and crop_right = 7, so the comparison below fails if
  // either leaks through the narrower mask.
  partial.mask = BOX_X;
  auto expected = from;
  expected.x = 101;
  EXPECT_EQ(apply_change(from, partial), expected);
}

} // namespace
} // namespace isoquad::atem
