#include "http/request_bodies.hpp"

#include "model/json_fields.hpp"
#include "model/records_json.hpp"
#include "model/validation.hpp"

#include <algorithm>

namespace isoquad::daemon {
using namespace fields;
namespace {

Result<GridFields> grid_fields(const Json &object) {
  GridFields grid;
  auto widescreen = optional_integer(object, "widescreenGridSubdivisions", "", 1, MAX_GRID_SUBDIVISIONS);
  if (!widescreen)
    return widescreen.error();
  auto square = optional_integer(object, "squareGridSubdivisions", "", 1, MAX_GRID_SUBDIVISIONS);
  if (!square)
    return square.error();
  auto square_grid = optional_boolean(object, "squareGrid", "");
  if (!square_grid)
    return square_grid.error();
  grid.widescreen_grid_subdivisions = *widescreen;
  grid.square_grid_subdivisions = *square;
  grid.square_grid = *square_grid;
  return grid;
}

Result<std::optional<Json>> optional_motion(const Json &object) {
  const Json *motion = given(object, "motion");
  if (motion == nullptr)
    return std::optional<Json>{};
  auto parsed = motion_from_json(*motion, "motion");
  if (!parsed)
    return parsed.error();
  return std::optional<Json>{*motion};
}

Status check_depth(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_JSON_DEPTH)
        return Error{"request body is nested more than " + std::to_string(MAX_JSON_DEPTH) + " levels deep"};
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return Status::success();
}

Result<Json> parse_object_body(std::string_view body) {
  auto json = parse_json_body(body);
  if (!json)
    return json.error();
  if (Status failure = require_object(*json, ""); !failure.ok())
    return failure.error();
  return json;
}

// Characters (code points) of UTF-8 text; the JSON reader has already refused invalid UTF-8.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A preset's name as every route stores it: trimmed, not blank, and short enough to show; the
// recall by name matches the trimmed text, so a stored name must already be trimmed.
Result<std::string> checked_name(const std::string &name, const std::string &where) {
  std::string trimmed = trim(name);
  const std::string field = where.empty() ? "name" : where + ".name";
  if (trimmed.empty())
    return Error{field + " must not be empty"};
  if (characters(trimmed) > MAX_PRESET_NAME_CHARACTERS)
    return Error{field + " must be at most " + std::to_string(MAX_PRESET_NAME_CHARACTERS) + " characters"};
  return trimmed;
}

Result<std::string> preset_name(const Json &body) {
  auto name = required_string(body, "name", "");
  if (!name)
    return name.error();
  return checked_name(*name, "");
}

} // namespace

Result<Json> parse_json_body(std::string_view body) {
  if (body.size() > MAX_BODY_BYTES)
    return Error{"request body is larger than " + std::to_string(MAX_BODY_BYTES) + " bytes"};
  if (Status failure = check_depth(body); !failure.ok())
    return failure.error();
  try {
    return Json::parse(body);
  } catch (const Json::exception &error) {
    return Error{std::string("request body is not valid JSON: ") + error.what()};
  }
}

Result<PresetFields> parse_preset_fields(std::string_view body) {
  auto json = parse_object_body(body);
  if (!json)
    return json.error();
  PresetFields fields;
  auto name = preset_name(*json);
  if (!name)
    return name.error();
  fields.name = std::move(*name);
  const Json *super_source = given(*json, "superSource");
  if (super_source == nullptr)
    return Error{"superSource is missing"};
  auto layout = super_source_from_json(*super_source, "superSource");
  if (!layout)
    return layout.error();
  fields.super_source_id = layout->id;
  fields.super_source = layout->boxes;
  fields.look = layout->look;
  auto grid = grid_fields(*json);
  if (!grid)
    return grid.error();
  fields.grid = *grid;
  auto motion = optional_motion(*json);
  if (!motion)
    return motion.error();
  fields.motion = std::move(*motion);
  return fields;
}

Result<CaptureFields> parse_capture_fields(std::string_view body) {
  auto json = parse_object_body(body);
  if (!json)
    return json.error();
  CaptureFields fields;
  auto name = preset_name(*json);
  if (!name)
    return name.error();
  fields.name = std::move(*name);
  auto grid = grid_fields(*json);
  if (!grid)
    return grid.error();
  fields.grid = *grid;
  auto super_source = optional_integer(*json, "superSourceId", "", 0, MAX_SUPER_SOURCE_ID);
  if (!super_source)
    return super_source.error();
  fields.super_source_id = super_source->value_or(0);
  return fields;
}

Result<std::vector<PresetRecord>> parse_preset_library(std::string_view body) {
  auto json = parse_object_body(body);
  if (!json)
    return json.error();
  const Json *presets = given(*json, "presets");
  if (presets == nullptr)
    return Error{"presets is missing"};
  if (!presets->is_array())
    return Error{"presets must be a list of preset records"};
  std::vector<PresetRecord> records;
  records.reserve(presets->size());
  for (std::size_t index = 0; index < presets->size(); ++index) {
    const std::string where = "presets[" + std::to_string(index) + "]";
    auto record = preset_record_from_json((*presets)[index], where);
    if (!record)
      return record.error();
    auto name = checked_name(record->name, where);
    if (!name)
      return name.error();
    record->name = std::move(*name);
    for (std::size_t earlier = 0; earlier < records.size(); ++earlier) {
      if (records[earlier].id == record->id)
        return Error{where + ".id repeats the id of presets[" + std::to_string(earlier) + "]"};
    }
    records.push_back(std::move(*record));
  }
  return records;
}

Result<SettingsPatch> parse_settings_patch(std::string_view body) {
  auto json = parse_object_body(body);
  if (!json)
    return json.error();
  SettingsPatch patch;
  auto rate = optional_integer(*json, "frameRateHz", "", MIN_FRAME_RATE_HZ, MAX_FRAME_RATE_HZ);
  if (!rate)
    return rate.error();
  patch.frame_rate_hz = *rate;
  auto super_source = optional_integer(*json, "superSourceId", "", 0, MAX_SUPER_SOURCE_ID);
  if (!super_source)
    return super_source.error();
  patch.super_source_id = *super_source;
  auto outline = optional_boolean(*json, "onAirOutline", "");
  if (!outline)
    return outline.error();
  patch.on_air_outline = *outline;
  if (const auto host = json->find("atemHost"); host != json->end()) {
    if (host->is_null()) {
      patch.atem_host = std::optional<std::string>{};
    } else if (!host->is_string()) {
      return Error{"atemHost must be a string"};
    } else {
      std::string text = host->get<std::string>();
      if (text.size() > MAX_HOST_LENGTH)
        return Error{"atemHost must be at most " + std::to_string(MAX_HOST_LENGTH) + " characters long"};
      patch.atem_host = text.empty() ? std::optional<std::string>{} : std::optional<std::string>{text};
    }
  }
  return patch;
}

Result<std::string> parse_connection_host(std::string_view body) {
  auto json = parse_object_body(body);
  if (!json)
    return json.error();
  auto host = required_string(*json, "host", "");
  if (!host)
    return host.error();
  std::string trimmed = trim(*host);
  if (auto address = parse_switcher_address(trimmed); !address)
    return address.error();
  return trimmed;
}

Result<RecallRequest> parse_recall_request(std::string_view body) {
  auto json = parse_object_body(body);
  if (!json)
    return json.error();
  RecallRequest request;
  auto preset_id = optional_string(*json, "presetId", "");
  if (!preset_id)
    return preset_id.error();
  request.preset_id = *preset_id;
  auto live = optional_boolean(*json, "live", "");
  if (!live)
    return live.error();
  request.live = live->value_or(false) ? Liveness::Live : Liveness::Preview;
  const Json *super_source = given(*json, "superSource");
  if (super_source == nullptr)
    return Error{"superSource is missing"};
  auto layout = super_source_from_json(*super_source, "superSource");
  if (!layout)
    return layout.error();
  request.super_source_id = layout->id;
  request.target = layout->boxes;
  request.look = layout->look;
  request.motion = core::default_motion();
  if (const Json *motion = given(*json, "motion"); motion != nullptr) {
    auto parsed = motion_from_json(*motion, "motion");
    if (!parsed)
      return parsed.error();
    request.motion = *parsed;
  }
  return request;
}

Result<StoredRecallOptions> parse_stored_recall_options(std::string_view body) {
  StoredRecallOptions options;
  if (trim(body).empty())
    return options;
  auto json = parse_object_body(body);
  if (!json)
    return json.error();
  auto live = optional_boolean(*json, "live", "");
  if (!live)
    return live.error();
  options.live = live->value_or(true) ? Liveness::Live : Liveness::Preview;
  auto duration = optional_milliseconds(*json, "durationMs", "");
  if (!duration)
    return duration.error();
  options.duration_ms = *duration;
  return options;
}

} // namespace isoquad::daemon
