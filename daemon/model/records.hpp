#pragma once

// The daemon's records: a preset, the settings and what a recall is asked for, as the HTTP
// interface and the stores both hold them. Types and limits only; their JSON form is in
// model/records_json.hpp, the checks of identifiers and addresses in model/validation.hpp.

#include "core/layout.hpp"
#include "core/look.hpp"
#include "core/motion.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace isoquad::daemon {

using Json = nlohmann::ordered_json;

inline constexpr int MIN_FRAME_RATE_HZ = 1;
inline constexpr int MAX_FRAME_RATE_HZ = 60;
inline constexpr int DEFAULT_FRAME_RATE_HZ = 50;
inline constexpr std::size_t MAX_HOST_LENGTH = 253;
inline constexpr int PRESET_SCHEMA_VERSION = 1;
inline constexpr long long MAX_GRID_SUBDIVISIONS = 1000;
// SuperSources are numbered from 0; the larger switchers have two, the others one or none.
inline constexpr int MAX_SUPER_SOURCE_ID = 1;

/// A SuperSource record as requests and presets carry it: which SuperSource, its boxes, and the
/// parts of its look the record sets (art, border, the boxes' borders), each of which may be absent.
struct SuperSourceLayout {
  int id = 0;
  core::Layout boxes{};
  core::Look look{};
};

struct PresetSource {
  std::string mode;
  std::string product_identifier;
  // A string for presets made against a switcher, null for simulated and offline ones.
  Json api_version;
};

struct GridFields {
  std::optional<int> widescreen_grid_subdivisions;
  std::optional<int> square_grid_subdivisions;
  std::optional<bool> square_grid;
};

struct PresetRecord {
  std::string id;
  std::string name;
  std::string created_at;
  std::string updated_at;
  PresetSource source;
  GridFields grid;
  // The single grid count of older records: kept where it exists, never set.
  std::optional<int> grid_subdivisions;
  // The SuperSource the preset was made for; a recall animates that one.
  int super_source_id = 0;
  core::Layout super_source{};
  // What the preset sets of the look; a part it leaves out stays on air as it is when recalled.
  core::Look look{};
  // Carried unchanged; validated on the way in so that a stored preset can always be recalled.
  std::optional<Json> motion;
};

/// The body of POST /api/v1/presets and PUT /api/v1/presets/{id}.
struct PresetFields {
  std::string name;
  GridFields grid;
  int super_source_id = 0;
  core::Layout super_source{};
  core::Look look{};
  std::optional<Json> motion;
};

/// The body of POST /api/v1/presets/capture.
struct CaptureFields {
  std::string name;
  GridFields grid;
  int super_source_id = 0;
};

struct SettingsRecord {
  int frame_rate_hz = DEFAULT_FRAME_RATE_HZ;
  std::optional<std::string> atem_host;
  // The SuperSource the editor works on, remembered while no switcher is connected.
  int super_source_id = 0;
  // Whether the stage outlines the chosen SuperSource as it is on air.
  bool on_air_outline = true;

  friend bool operator==(const SettingsRecord &, const SettingsRecord &) = default;
};

/// PUT /api/v1/settings changes only the fields given. An empty or null `atemHost` clears it.
struct SettingsPatch {
  std::optional<int> frame_rate_hz;
  std::optional<std::optional<std::string>> atem_host;
  std::optional<int> super_source_id;
  std::optional<bool> on_air_outline;
};

enum class Liveness { Preview, Live };

/// How a stored preset is recalled (by id, by name, next or previous): live unless told
/// otherwise, with its stored motion, over another master duration when one is given.
struct StoredRecallOptions {
  Liveness live = Liveness::Live;
  std::optional<int> duration_ms;
};

struct RecallRequest {
  std::optional<std::string> preset_id;
  Liveness live = Liveness::Preview;
  int super_source_id = 0;
  core::Layout target{};
  core::Look look{};
  core::Motion motion{};
};

/// The address a connect names (POST /api/v1/connection, the stored `atemHost`): "mock" for the
/// simulated switcher, otherwise an ATEM at "host" or "host:port".
inline constexpr std::string_view SIMULATED_SWITCHER_HOST = "mock";

enum class SwitcherKind { Simulated, Atem };

struct SwitcherAddress {
  SwitcherKind kind = SwitcherKind::Atem;
  std::string host;
  /// The switcher's UDP port when the address names one; otherwise the protocol's own.
  std::optional<std::uint16_t> port;
};

} // namespace isoquad::daemon
