#pragma once

// The request bodies of the HTTP interface, decoded into the model's records. Pure: JSON text
// in, typed values or an error naming the offending field out; the request-body fuzzer links
// exactly this.

#include "common/result.hpp"
#include "model/records.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace isoquad::daemon {

// A body is read only when its Content-Length declares at most this; a larger length, and any
// body sent with a Transfer-Encoding instead (whose size is unknown until it has been read), is
// refused before any of it is read. A whole library of a few hundred presets with their motion
// fits comfortably.
inline constexpr std::size_t MAX_BODY_BYTES = 8 * 1024 * 1024;
// A preset's name, in characters. The editor's rename field takes 80; longer names come only
// from other tools, and past this they no longer fit any list or button.
inline constexpr std::size_t MAX_PRESET_NAME_CHARACTERS = 200;
// Deeper bodies are refused before they are parsed, so no nesting can exhaust the stack.
inline constexpr int MAX_JSON_DEPTH = 32;

// Each fails with a message that names the field and the problem.
[[nodiscard]] Result<Json> parse_json_body(std::string_view body);
[[nodiscard]] Result<PresetFields> parse_preset_fields(std::string_view body);
[[nodiscard]] Result<CaptureFields> parse_capture_fields(std::string_view body);
[[nodiscard]] Result<std::vector<PresetRecord>> parse_preset_library(std::string_view body);
[[nodiscard]] Result<SettingsPatch> parse_settings_patch(std::string_view body);
/// The `host` of POST /api/v1/connection, trimmed and checked with parse_switcher_address.
[[nodiscard]] Result<std::string> parse_connection_host(std::string_view body);
[[nodiscard]] Result<RecallRequest> parse_recall_request(std::string_view body);
/// The optional body of a stored preset's recall (by id, by name, next, previous): `live`, true
/// when absent, and `durationMs`, which replaces the stored master duration.
[[nodiscard]] Result<StoredRecallOptions> parse_stored_recall_options(std::string_view body);

} // namespace isoquad::daemon
