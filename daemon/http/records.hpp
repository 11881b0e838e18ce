#pragma once

// The daemon's wire records and the decoding of request bodies into them. Everything here is
// pure (JSON text in, typed values or an error naming the offending field out), so the
// request-body fuzzer links exactly this.

#include "common/result.hpp"
#include "core/layout.hpp"
#include "core/motion.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace isoquad::daemon {

using Json = nlohmann::ordered_json;

// A body is read only when its Content-Length declares at most this; a larger length, and any
// body sent with a Transfer-Encoding instead (whose size is unknown until it has been read), is
// refused before any of it is read. A whole library of a few hundred presets with their motion
// fits comfortably.
inline constexpr std::size_t MAX_BODY_BYTES = 8 * 1024 * 1024;
// Deeper bodies are refused before they are parsed, so no nesting can exhaust the stack.
inline constexpr int MAX_JSON_DEPTH = 32;
inline constexpr int MIN_FRAME_RATE_HZ = 1;
inline constexpr int MAX_FRAME_RATE_HZ = 60;
inline constexpr int DEFAULT_FRAME_RATE_HZ = 50;
inline constexpr std::size_t MAX_HOST_LENGTH = 253;
inline constexpr int PRESET_SCHEMA_VERSION = 1;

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
  core::Layout super_source{};
  // Carried unchanged; validated on the way in so that a stored preset can always be recalled.
  std::optional<Json> motion;
};

/// The body of POST /api/v1/presets and PUT /api/v1/presets/{id}.
struct PresetFields {
  std::string name;
  GridFields grid;
  core::Layout super_source{};
  std::optional<Json> motion;
};

/// The body of POST /api/v1/presets/capture.
struct CaptureFields {
  std::string name;
  GridFields grid;
};

struct SettingsRecord {
  int frame_rate_hz = DEFAULT_FRAME_RATE_HZ;
  std::optional<std::string> atem_host;

  friend bool operator==(const SettingsRecord &, const SettingsRecord &) = default;
};

/// PUT /api/v1/settings changes only the fields given. An empty or null `atemHost` clears it.
struct SettingsPatch {
  std::optional<int> frame_rate_hz;
  std::optional<std::optional<std::string>> atem_host;
};

enum class Liveness { Preview, Live };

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

struct RecallRequest {
  std::optional<std::string> preset_id;
  Liveness live = Liveness::Preview;
  core::Layout target{};
  core::Motion motion{};
};

// Request bodies. Each fails with a message that names the field and the problem.
[[nodiscard]] Result<Json> parse_json_body(std::string_view body);
[[nodiscard]] Result<PresetFields> parse_preset_fields(std::string_view body);
[[nodiscard]] Result<CaptureFields> parse_capture_fields(std::string_view body);
[[nodiscard]] Result<std::vector<PresetRecord>> parse_preset_library(std::string_view body);
[[nodiscard]] Result<SettingsPatch> parse_settings_patch(std::string_view body);
/// The `host` of POST /api/v1/connection, trimmed and checked with parse_switcher_address.
[[nodiscard]] Result<std::string> parse_connection_host(std::string_view body);
[[nodiscard]] Result<RecallRequest> parse_recall_request(std::string_view body);
/// The optional body of POST /api/v1/presets/{id}/recall: `live`, true when absent.
[[nodiscard]] Result<Liveness> parse_stored_recall_options(std::string_view body);

// Records as they are stored; `where` prefixes error messages ("presets[3]").
[[nodiscard]] Result<PresetRecord> preset_record_from_json(const Json &value, const std::string &where);
[[nodiscard]] Result<SettingsRecord> settings_from_json(const Json &value);
[[nodiscard]] Result<core::Layout> super_source_from_json(const Json &value, const std::string &where);
/// Missing or null fields take the editor's defaults; entries are matched to boxes by the `id`
/// of their `live` record, falling back to their position.
[[nodiscard]] Result<core::Motion> motion_from_json(const Json &value, const std::string &where);

[[nodiscard]] Json to_json(const PresetRecord &record);
[[nodiscard]] Json summary_json(const PresetRecord &record);
[[nodiscard]] Json to_json(const SettingsRecord &settings);
[[nodiscard]] Json box_record_json(const core::BoxPose &pose, std::size_t index);
[[nodiscard]] Json super_source_json(int id, const core::Layout &layout);

/// Whether text has the 8-4-4-4-12 hexadecimal form of a UUID. Ids from the URL are checked
/// with this before they are looked up.
[[nodiscard]] bool is_uuid(std::string_view text);
/// An IPv4 address in dotted decimal or a host name of letters, digits and hyphens.
[[nodiscard]] bool is_valid_host(std::string_view text);
/// "mock" (in any case) or a valid host, optionally followed by ":" and a port from 1 to 65535.
[[nodiscard]] Result<SwitcherAddress> parse_switcher_address(std::string_view text);
[[nodiscard]] std::string trim(std::string_view text);

} // namespace isoquad::daemon
