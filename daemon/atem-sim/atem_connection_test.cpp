// Our codec and simulator against atem-connection, an independent implementation of the
// protocol (run with node from the page package's devDependencies): its CSBP bytes equal
// ours in both layouts, and its client connects to isoquad-atem-sim, sees the dumped state
// and moves a box that the simulator then reports back.

#include "core/atem/commands.hpp"

#include "simulator_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace isoquad::atem {
namespace {

const std::string PEER = std::string(ISOQUAD_SOURCE_DIR) + "/daemon/atem-sim/atem_connection_peer.mjs";

// Runs the peer script and answers its JSON lines; atem-connection logs other lines of its own.
std::vector<std::string> run_peer(const std::string &arguments) {
  const std::string command = "node " + PEER + " " + arguments + " 2>&1";
  std::FILE *pipe = popen(command.c_str(), "r");
  std::vector<std::string> lines;
  if (pipe == nullptr) {
    return lines;
  }
  char buffer[4096];
  std::string line;
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      if (line.starts_with('{') || line.starts_with('[')) {
        lines.push_back(line);
      }
      line.clear();
    }
  }
  pclose(pipe);
  return lines;
}

std::string hex(const std::vector<std::uint8_t> &bytes) {
  std::string out;
  char digits[3];
  for (const auto byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    out += digits;
  }
  return out;
}

struct BoxCase {
  const char *label;
  SuperSourceBoxChange change;
};

// The properties atem-connection is given: exactly the masked fields, in its own names.
nlohmann::json peer_properties(const SuperSourceBoxChange &change) {
  nlohmann::json properties = nlohmann::json::object();
  const SuperSourceBox &box = change.box;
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
    request.push_back({{"superSource", c.change.box.super_source},
                       {"box", c.change.box.box},
                       {"properties", peer_properties(c.change)}});
  }
  const auto lines = run_peer("serialize '" + request.dump() + "'");
  ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "no output" : lines.front());
  const auto answers = nlohmann::json::parse(lines.front());
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto &change = cases[i].change;
    // atem-connection serialises the payload only; ours carries the 8-byte command header.
    const auto before = encode(change, {2, 22});
    const auto from = encode(change, {2, 30});
    if (change.box.super_source == 0) {
      EXPECT_EQ(hex({before.begin() + 8, before.end()}), answers[i].at("before228").get<std::string>())
          << cases[i].label;
    }
    EXPECT_EQ(hex({from.begin() + 8, from.end()}), answers[i].at("from228").get<std::string>())
        << cases[i].label;
  }
}

TEST(AtemConnection, ItsClientConnectsToTheSimulatorAndMovesABox) {
  atem_sim::SimulatorProcess simulator(ISOQUAD_ATEM_SIM_BINARY, {"--port", "0"});
  ASSERT_NE(simulator.port(), 0);
  const auto lines = run_peer("client " + std::to_string(simulator.port()));
  ASSERT_EQ(lines.size(), 2u) << (lines.empty() ? "no output" : lines.back());
  const auto seen = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(seen.at("productIdentifier"), "ATEM Television Studio HD8");
  EXPECT_EQ(seen.at("apiVersion"), (2 << 16) | 30);
  EXPECT_EQ(seen.at("inputCount"), 26);
  EXPECT_EQ(seen.at("firstBox").at("x"), -758);
  EXPECT_EQ(seen.at("firstBox").at("y"), 425);
  EXPECT_EQ(seen.at("firstBox").at("size"), 417);
  const auto reported = nlohmann::json::parse(lines[1]).at("reportedBox");
  EXPECT_EQ(reported.at("x"), 1234);
  EXPECT_EQ(reported.at("y"), -567);
  EXPECT_EQ(reported.at("size"), 321);
}

} // namespace
} // namespace isoquad::atem
