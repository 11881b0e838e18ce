// The state dumps of real switchers, one per model and firmware, read as the daemon reads
// them after the handshake.

#include "core/atem/switcher_state.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace isoquad::atem {
namespace {

// What is checked of an input at either end of state.inputs; the other properties are not
// compared.
struct Input {
  std::uint16_t id;
  const char *long_name;
};

// Expected values in wire units, for a subset of SuperSourceBox: the crop fields are left out and
// so are not compared here.
struct Box {
  std::uint8_t super_source, box;
  bool enabled;
  std::uint16_t source;
  std::int16_t x, y;
  std::uint16_t size;
};

// One dump file and what its state must contain once all packets are applied. The counts show that
// nothing was lost in between, while the first and last input spot-check the ends of state.inputs.
// box_count covers all SuperSources together, so 8 means two with four boxes each.
struct Dump {
  const char *file;
  const char *product;
  ProtocolVersion version;
  std::size_t input_count;
  Input first_input;
  Input last_input;
  std::size_t box_count;
  std::optional<Box> first_box; // SuperSource 0, box 0
};

// Payloads as hex, one packet a line, packet headers already removed.
std::vector<std::vector<std::uint8_t>> read_dump(const std::string &file) {
  // A file that cannot be opened is not reported here: the loop does not run and the result is
  // empty, which RealDump checks for.
  std::ifstream in(std::string(ISOQUAD_SOURCE_DIR) + "/testdata/atem/dumps/" + file);
  std::vector<std::vector<std::uint8_t>> payloads;
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines are no packets; an empty payload would otherwise be added for each.
    if (line.empty()) {
      continue;
    }
    std::vector<std::uint8_t> payload;
    // No separators here, so the step is 2: "0a1f" gives 10 and 31. A single digit left at the end
    // of a line is ignored.
    for (std::size_t at = 0; at + 1 < line.size(); at += 2) {
      payload.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(at, 2), nullptr, 16)));
    }
    payloads.push_back(std::move(payload));
  }
  return payloads;
}

// Each row gives file, product, version, input count, first input, last input, box count and first
// box. The expected product is the one the dump itself reports, whatever the file is called:
// 2me-v8.1.2.data says ATEM Mini. Empty names are expected values too, as in ps4k-v7.2.data. A row
// without SuperSource has box count 0 and no first box.
const std::vector<Dump> DUMPS{
    // Without SuperSource.
    {"1me-v8.1.data", "ATEM 1 M/E Production Switcher", {2, 29}, 23, {0, "Black"}, {10011, "Preview"}, 0, {}},
    {"1me4k-v8.2.data",
     "ATEM 1 M/E Production Studio 4K",
     {2, 30},
     31,
     {0, "Black"},
     {10011, "Preview"},
     0,
     {}},
    {"2me-v8.1.2.data", "ATEM Mini", {2, 30}, 14, {0, "Black"}, {11001, "Camera 1 Direct"}, 0, {}},
    {"mini-pro-iso-v8.4.data",
     "ATEM Mini Pro ISO",
     {2, 30},
     15,
     {0, "Black"},
     {11001, "Camera 1 Direct"},
     0,
     {}},
    {"mini-pro-v8.2.data", "ATEM Mini Pro", {2, 30}, 15, {0, "Black"}, {11001, "Camera 1 Direct"}, 0, {}},
    {"mini-v8.1.1.data", "ATEM Mini", {2, 30}, 14, {0, "Black"}, {11001, "Camera 1 Direct"}, 0, {}},
    {"mini-v8.1.data", "ATEM Mini", {2, 29}, 14, {0, "Black"}, {11001, "Camera 1 Direct"}, 0, {}},
    {"mini-v8.6.data", "ATEM Mini", {2, 30}, 14, {0, "Black"}, {11001, "Camera 1 Direct"}, 0, {}},
    {"ps4k-v7.2.data", "ATEM Production Studio 4K", {2, 22}, 24, {0, ""}, {10011, ""}, 0, {}},
    {"tvshd-v8.0.0.data", "ATEM Television Studio HD", {2, 28}, 24, {0, "Black"}, {10011, "Preview"}, 0, {}},
    {"tvshd-v8.1.0.data", "ATEM Television Studio HD", {2, 29}, 24, {0, "Black"}, {10011, "Preview"}, 0, {}},
    {"tvshd-v8.2.0.data", "ATEM Television Studio HD", {2, 30}, 24, {0, "Black"}, {10011, "Preview"}, 0, {}},
    // SuperSource boxes in the layout before 2.28.
    {"4me4k-v7.5.2.data",
     "ATEM 4 M/E Broadcast Studio 4K",
     {2, 27},
     67,
     {0, "Black"},
     {10041, "ME 4 PVW"},
     4,
     Box{0, 0, true, 0, -800, 450, 500}},
    // SuperSource boxes with the SuperSource id.
    {"2me-v8.1.data",
     "ATEM 2 M/E Production Switcher",
     {2, 29},
     37,
     {0, "Black"},
     {10021, "ME 2 PVW"},
     4,
     Box{0, 0, true, 1, -800, 50, 580}},
    {"2me4k-v8.4.data",
     "ATEM 2 M/E Production Studio 4K",
     {2, 30},
     47,
     {0, ""},
     {10021, "Preview"},
     4,
     Box{0, 0, false, 10020, -800, 150, 500}},
    {"4me4k-v8.2.data",
     "ATEM 4 M/E Broadcast Studio 4K",
     {2, 30},
     67,
     {0, "Black"},
     {10041, "ME 4 PVW"},
     4,
     Box{0, 0, true, 0, -800, 450, 500}},
    {"constellation-2me-hd-v8.7.0.data",
     "ATEM 2 M/E Constellation HD",
     {2, 30},
     57,
     {0, "Black"},
     {10021, "ME 2 PVW"},
     4,
     Box{0, 0, true, 1, -632, 350, 500}},
    {"constellation-2me-hd-v9.6.2.data",
     "ATEM 2 M/E Constellation HD",
     {2, 32},
     57,
     {0, "Black"},
     {10021, "ME 2 PVW"},
     4,
     Box{0, 0, true, 6, -960, 540, 400}},
    {"constellation-4me-4k-v9.1.data",
     "ATEM 4 M/E Constellation 4K",
     {2, 30},
     110,
     {0, "Black"},
     {10041, "ME 4 PVW"},
     8,
     Box{0, 0, true, 0, -800, 450, 500}},
    {"constellation-v8.0.2.data",
     "ATEM Constellation 8K",
     {2, 29},
     110,
     {0, "Black"},
     {10041, "ME 4 PVW"},
     8,
     Box{0, 0, true, 1000, -800, 50, 580}},
    {"constellation-v8.2.3.data",
     "ATEM Constellation 8K",
     {2, 30},
     110,
     {0, "Black"},
     {10041, "ME 4 PVW"},
     8,
     Box{0, 0, true, 0, -800, 450, 500}},
    {"mini-extreme-iso-g2-v10.1.1.data",
     "ATEM Mini Extreme ISO G2",
     {2, 32},
     33,
     {0, "Black"},
     {10011, "Preview"},
     4,
     Box{0, 0, true, 5, -632, 350, 500}},
    {"mini-extreme-iso-v9.5.data",
     "ATEM Mini Extreme ISO",
     {2, 31},
     29,
     {0, "Black"},
     {11002, "Camera 2 Direct"},
     4,
     Box{0, 0, true, 0, -800, 450, 500}},
    {"mini-extreme-v8.6.data",
     "ATEM Mini Extreme",
     {2, 30},
     28,
     {0, "Black"},
     {11002, "Camera 2 Direct"},
     4,
     Box{0, 0, true, 0, -800, 450, 500}},
    {"sdi-extreme-iso-v8.8.data",
     "ATEM SDI Extreme ISO",
     {2, 30},
     28,
     {0, "Black"},
     {10011, "Preview"},
     4,
     Box{0, 0, true, 0, -800, 450, 500}},
    {"tvs-4k8-v9.3.data",
     "ATEM Television Studio 4K8",
     {2, 30},
     35,
     {0, "Black"},
     {10011, "Preview"},
     4,
     Box{0, 0, true, 0, -800, 450, 500}},
    {"tvs-hd8-v9.0.data",
     "ATEM Television Studio HD8",
     {2, 30},
     26,
     {0, "Black"},
     {10011, "Preview"},
     4,
     Box{0, 0, true, 0, -758, 425, 417}},
};

class RealDump : public testing::TestWithParam<Dump> {};

// Feeds the packets to one SwitcherState in file order, as the order matters: the version has to
// be known before commands whose layout depends on it. The finished state is then compared with
// the row of the table.
TEST_P(RealDump, ParsesToTheSwitchersProductInputsAndBoxes) {
  const Dump &dump = GetParam();
  const auto payloads = read_dump(dump.file);
  // Without this a missing file would only show up further down, as a state that was never
  // initialised.
  ASSERT_FALSE(payloads.empty()) << dump.file;
  SwitcherState state;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    // Checked before each packet and once more after the loop, where it must be true. Together the
    // two pin the end of the state dump to the last packet, neither earlier nor absent.
    ASSERT_FALSE(state.initialised) << "InCm before the last packet, in packet " << i;
    const auto status = apply_payload(state, payloads[i]);
    // ASSERT stops at the first packet that fails, since the packets after it would only add
    // follow-up errors.
    ASSERT_TRUE(status.ok()) << dump.file << " packet " << i << ": " << status.error().message;
  }
  EXPECT_TRUE(state.initialised);
  // This ASSERT and those for product and topology guard the dereferences that follow them.
  ASSERT_TRUE(state.version);
  EXPECT_EQ(*state.version, dump.version);
  ASSERT_TRUE(state.product);
  EXPECT_EQ(state.product->name, dump.product);
  ASSERT_TRUE(state.topology);

  // Has to hold before begin() and rbegin() are dereferenced; the smallest count in the table is
  // 14, so the container is then not empty.
  ASSERT_EQ(state.inputs.size(), dump.input_count);
  EXPECT_EQ(state.inputs.begin()->first, dump.first_input.id);
  EXPECT_EQ(state.inputs.begin()->second.long_name, dump.first_input.long_name);
  EXPECT_EQ(state.inputs.rbegin()->first, dump.last_input.id);
  EXPECT_EQ(state.inputs.rbegin()->second.long_name, dump.last_input.long_name);

  ASSERT_EQ(state.boxes.size(), dump.box_count);
  // Every SuperSource the topology announces reports its boxes.
  EXPECT_EQ(state.boxes.size(), std::size_t{4} * state.topology->super_sources);
  // Backs the factor of four used above: each reported SuperSource must announce four boxes
  // itself.
  for (const auto &config : state.super_source_configs) {
    EXPECT_EQ(config.box_count, 4);
  }
  if (dump.first_box) {
    // The key is the SuperSource, then the box, so {0, 0} is the first box of the first
    // SuperSource.
    const auto found = state.boxes.find({0, 0});
    ASSERT_NE(found, state.boxes.end());
    const SuperSourceBox &box = found->second;
    const Box &expected = *dump.first_box;
    EXPECT_EQ(box.super_source, expected.super_source);
    EXPECT_EQ(box.box, expected.box);
    EXPECT_EQ(box.enabled, expected.enabled);
    EXPECT_EQ(box.source, expected.source);
    EXPECT_EQ(box.x, expected.x);
    EXPECT_EQ(box.y, expected.y);
    EXPECT_EQ(box.size, expected.size);
  }
}

// Shows the file name for a parameter in GoogleTest's output. It must stay in the namespace of
// Dump to be found.
void PrintTo(const Dump &dump, std::ostream *out) { *out << dump.file; }

// Test names come from the file names, with anything but letters and digits turned into an
// underscore: mini-v8.6.data becomes mini_v8_6_data. No index is added, so two files that differ
// only in punctuation would get the same name, which GoogleTest rejects.
INSTANTIATE_TEST_SUITE_P(AllDumps, RealDump, testing::ValuesIn(DUMPS), [](const auto &param_info) {
  std::string name = param_info.param.file;
  for (char &c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      c = '_';
    }
  }
  return name;
});

// What each switcher with a SuperSource reports of its look: every one its art, and its borders in
// one of three ways (the values are compared with atem-connection's reading of the same dumps in
// daemon/atem-sim/atem_connection_test.cpp).
enum class Borders { PerSuperSource, PerBox, None };

TEST(RealDumps, EverySuperSourceReportsItsArtAndItsBordersOneWay) {
  // The same files that DUMPS lists with boxes, grouped by the way they report borders. The
  // protocol version alone does not decide the group: at 2.30, 4me4k-v8.2.data reports borders per
  // SuperSource and tvs-hd8-v9.0.data reports none. A new dump with a SuperSource needs an entry
  // in both tables.
  const std::vector<std::pair<const char *, Borders>> dumps{
      {"4me4k-v7.5.2.data", Borders::PerSuperSource},
      {"2me-v8.1.data", Borders::PerSuperSource},
      {"2me4k-v8.4.data", Borders::PerSuperSource},
      {"4me4k-v8.2.data", Borders::PerSuperSource},
      {"constellation-4me-4k-v9.1.data", Borders::PerSuperSource},
      {"constellation-v8.0.2.data", Borders::PerSuperSource},
      {"constellation-v8.2.3.data", Borders::PerSuperSource},
      {"constellation-2me-hd-v9.6.2.data", Borders::PerBox},
      {"mini-extreme-iso-g2-v10.1.1.data", Borders::PerBox},
      {"constellation-2me-hd-v8.7.0.data", Borders::None},
      {"mini-extreme-iso-v9.5.data", Borders::None},
      {"mini-extreme-v8.6.data", Borders::None},
      {"sdi-extreme-iso-v8.8.data", Borders::None},
      {"tvs-4k8-v9.3.data", Borders::None},
      {"tvs-hd8-v9.0.data", Borders::None},
  };
  for (const auto &[file, borders] : dumps) {
    // All dumps share this one test, so the trace is what tells which file a failure belongs to.
    SCOPED_TRACE(file);
    // A fresh state for each dump; otherwise entries of the previous switcher would be counted as
    // well.
    SwitcherState state;
    for (const auto &payload : read_dump(file))
      ASSERT_TRUE(apply_payload(state, payload).ok());
    const std::size_t super_sources = state.topology->super_sources;
    // With no SuperSource the comparisons below could pass as 0 equals 0 and prove nothing.
    ASSERT_GT(super_sources, 0u);
    EXPECT_EQ(state.arts.size(), super_sources);
    // Both border counts are checked for every dump, so one that reported borders both ways would
    // fail. Two SuperSources in the PerSuperSource group mean 2 borders and 0 box borders; one in
    // the PerBox group means 0 and 4.
    EXPECT_EQ(state.borders.size(), borders == Borders::PerSuperSource ? super_sources : 0);
    EXPECT_EQ(state.box_borders.size(), borders == Borders::PerBox ? 4 * super_sources : 0);
  }
}

TEST(SwitcherStateErrors, VersionedCommandsBeforeTheVersionAreErrors) {
  SwitcherState state;
  // The box itself is well formed for 2.30. Only the missing _ver makes it an error, because
  // without a version the state cannot know which layout to read.
  const auto box = encode_box_state(SuperSourceBox{}, {2, 30});
  const auto status = apply_payload(state, box);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "ATEM command SSBP arrived before the protocol version (_ver)");
}

TEST(SwitcherStateErrors, UnknownCommandsAreSkippedAndKnownOnesChecked) {
  SwitcherState state;
  auto payload = encode(VersionCommand{{2, 30}});
  // Both commands go into one payload, the unknown one behind the version, so the walk through the
  // payload has to get past a name it does not know without an error.
  const auto unknown = encode_command("Zzzz", std::vector<std::uint8_t>{1, 2, 3});
  payload.insert(payload.end(), unknown.begin(), unknown.end());
  EXPECT_TRUE(apply_payload(state, payload).ok());
  // A 2.27 box after a 2.30 version no longer fits.
  const auto old_box = encode_box_state(SuperSourceBox{}, {2, 27});
  // Uses the same state on purpose: the 2.30 from the first payload must still be in force, which
  // makes the 20-byte box too short for the 24 bytes expected.
  const auto status = apply_payload(state, old_box);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "ATEM command SSBP has 20 payload bytes where protocol 2.30 has 24");
}

} // namespace
} // namespace isoquad::atem
