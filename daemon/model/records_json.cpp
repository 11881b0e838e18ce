#include "model/records_json.hpp"

#include "model/json_fields.hpp"
#include "model/look_json.hpp"
#include "model/validation.hpp"

#include <array>
#include <cmath>
#include <string_view>

namespace isoquad::daemon {
using namespace fields;
namespace {

constexpr long long MAX_SOURCE_ID = 65535;

Result<core::BoxPose> box_from_json(const Json &box, const std::string &where) {
  if (Status failure = require_object(box, where); !failure.ok())
    return failure.error();
  core::BoxPose pose;
  const Json *enabled = given(box, "enabled");
  if (enabled == nullptr)
    return problem(field(where, "enabled"), "is missing");
  if (!enabled->is_boolean())
    return problem(field(where, "enabled"), "must be true or false");
  pose.enabled = enabled->get<bool>();

  struct Bounded {
    std::string_view name;
    int *target;
    long long low;
    long long high;
  };
  const Json *crop = given(box, "crop");
  if (crop != nullptr) {
    if (Status failure = require_object(*crop, field(where, "crop")); !failure.ok())
      return failure.error();
  }
  const std::string crop_where = field(where, "crop");
  const std::array<Bounded, 4> geometry{{{"source", &pose.source, 0, MAX_SOURCE_ID},
                                         {"x", &pose.x, -core::X_LIMIT, core::X_LIMIT},
                                         {"y", &pose.y, -core::Y_LIMIT, core::Y_LIMIT},
                                         {"size", &pose.size, core::MIN_SIZE, core::MAX_SIZE}}};
  for (const Bounded &item : geometry) {
    auto value = ranged_integer(box, item.name, where, item.low, item.high);
    if (!value)
      return value.error();
    *item.target = *value;
  }
  // A box carries its crop either as a `crop` object or as the four flat fields.
  const std::array<Bounded, 4> crops{{{"cropTop", &pose.crop.top, 0, core::VERTICAL_CROP_SCALE},
                                      {"cropRight", &pose.crop.right, 0, core::HORIZONTAL_CROP_SCALE},
                                      {"cropBottom", &pose.crop.bottom, 0, core::VERTICAL_CROP_SCALE},
                                      {"cropLeft", &pose.crop.left, 0, core::HORIZONTAL_CROP_SCALE}}};
  const std::array<std::string_view, 4> nested_names{"top", "right", "bottom", "left"};
  for (std::size_t index = 0; index < crops.size(); ++index) {
    const Bounded &item = crops[index];
    auto value = crop != nullptr ? ranged_integer(*crop, nested_names[index], crop_where, item.low, item.high)
                                 : ranged_integer(box, item.name, where, item.low, item.high);
    if (!value)
      return value.error();
    *item.target = *value;
  }
  return pose;
}

Result<PresetSource> source_from_json(const Json &value, const std::string &where) {
  if (Status failure = require_object(value, where); !failure.ok())
    return failure.error();
  PresetSource source;
  auto mode = required_string(value, "mode", where);
  if (!mode)
    return mode.error();
  auto product = optional_string(value, "productIdentifier", where);
  if (!product)
    return product.error();
  source.mode = std::move(*mode);
  source.product_identifier = product->value_or("");
  const auto version = value.find("apiVersion");
  if (version != value.end()) {
    if (version->is_object() || version->is_array())
      return problem(field(where, "apiVersion"), "must be a string, a number or null");
    source.api_version = *version;
  }
  return source;
}

Json source_json(const PresetSource &source) {
  Json json = Json::object();
  json["mode"] = source.mode;
  json["productIdentifier"] = source.product_identifier;
  json["apiVersion"] = source.api_version;
  return json;
}

} // namespace

Result<SuperSourceLayout> super_source_from_json(const Json &value, const std::string &where) {
  if (Status failure = require_object(value, where); !failure.ok())
    return failure.error();
  auto id = ranged_integer(value, "id", where, 0, MAX_SUPER_SOURCE_ID);
  if (!id)
    return id.error();
  const Json *boxes = given(value, "boxes");
  const std::string boxes_where = field(where, "boxes");
  if (boxes == nullptr)
    return problem(boxes_where, "is missing");
  if (!boxes->is_array() || boxes->size() != core::BOX_COUNT)
    return problem(boxes_where, "must be a list of four boxes with the ids 0 to 3");
  core::Layout layout{};
  core::Look look{};
  std::array<bool, core::BOX_COUNT> seen{};
  for (std::size_t index = 0; index < core::BOX_COUNT; ++index) {
    const Json &box = (*boxes)[index];
    const std::string box_where = boxes_where + "[" + std::to_string(index) + "]";
    if (Status failure = require_object(box, box_where); !failure.ok())
      return failure.error();
    auto box_id = ranged_integer(box, "id", box_where, 0, static_cast<long long>(core::BOX_COUNT) - 1);
    if (!box_id)
      return box_id.error();
    const auto slot = static_cast<std::size_t>(*box_id);
    if (seen[slot])
      return problem(boxes_where, "holds box id " + std::to_string(slot) + " twice");
    seen[slot] = true;
    auto pose = box_from_json(box, box_where);
    if (!pose)
      return pose.error();
    layout[slot] = *pose;
    if (const Json *border = given(box, "border"); border != nullptr) {
      auto parsed = box_border_from_json(*border, field(box_where, "border"));
      if (!parsed)
        return parsed.error();
      look.box_borders[slot] = *parsed;
    }
  }
  if (const Json *art = given(value, "art"); art != nullptr) {
    auto parsed = art_from_json(*art, field(where, "art"));
    if (!parsed)
      return parsed.error();
    look.art = *parsed;
  }
  if (const Json *border = given(value, "border"); border != nullptr) {
    // A switcher has one border for the SuperSource or one per box, never both.
    if (look.has_box_borders())
      return problem(field(where, "border"), "cannot be given with a border on each box; a switcher has "
                                             "one or the other");
    auto parsed = border_from_json(*border, field(where, "border"));
    if (!parsed)
      return parsed.error();
    look.border = *parsed;
  }
  return SuperSourceLayout{static_cast<int>(*id), layout, look};
}

Result<core::Motion> motion_from_json(const Json &value, const std::string &where) {
  if (Status failure = require_object(value, where); !failure.ok())
    return failure.error();
  core::Motion motion = core::default_motion();
  auto master = optional_milliseconds(value, "masterDurationMs", where);
  if (!master)
    return master.error();
  motion.master_duration_ms = master->value_or(motion.master_duration_ms);
  for (auto &box : motion.boxes)
    box.duration_ms = motion.master_duration_ms;
  auto art_change = optional_string(value, "artChangeAt", where);
  if (!art_change)
    return art_change.error();
  if (*art_change) {
    const auto moment = core::parse_art_change(**art_change);
    if (!moment)
      return problem(field(where, "artChangeAt"), "must be \"start\" or \"end\"");
    motion.art_change = *moment;
  }

  const Json *boxes = given(value, "boxes");
  if (boxes == nullptr)
    return motion;
  const std::string boxes_where = field(where, "boxes");
  if (!boxes->is_array())
    return problem(boxes_where, "must be a list");
  for (std::size_t index = 0; index < boxes->size(); ++index) {
    const Json &entry = (*boxes)[index];
    const std::string entry_where = boxes_where + "[" + std::to_string(index) + "]";
    if (Status failure = require_object(entry, entry_where); !failure.ok())
      return failure.error();
    // An entry belongs to the box named by its `live` record; like the editor, an entry
    // without one cannot be placed and is passed over.
    const Json *live = given(entry, "live");
    if (live == nullptr || !live->is_object())
      continue;
    const Json *live_id = given(*live, "id");
    const auto box_id = live_id != nullptr ? integer_of(*live_id) : std::nullopt;
    if (!box_id || *box_id < 0 || *box_id >= static_cast<long long>(core::BOX_COUNT))
      continue;
    core::BoxMotion &box = motion.boxes[static_cast<std::size_t>(*box_id)];

    auto delay = optional_milliseconds(entry, "delayMs", entry_where);
    if (!delay)
      return delay.error();
    auto duration = optional_milliseconds(entry, "durationMs", entry_where);
    if (!duration)
      return duration.error();
    box.delay_ms = delay->value_or(0);
    box.duration_ms = duration->value_or(motion.master_duration_ms);

    auto easing = optional_string(entry, "easing", entry_where);
    if (!easing)
      return easing.error();
    if (*easing)
      box.easing = core::easing_from_text(**easing);
    auto transition = optional_string(entry, "sourceTransition", entry_where);
    if (!transition)
      return transition.error();
    if (*transition)
      box.source_transition = core::source_transition_from_text(**transition);
    auto entry_behavior = optional_string(entry, "entryBehavior", entry_where);
    if (!entry_behavior)
      return entry_behavior.error();
    if (*entry_behavior)
      box.entry_behavior = core::behavior_from_text(**entry_behavior);
    auto exit_behavior = optional_string(entry, "exitBehavior", entry_where);
    if (!exit_behavior)
      return exit_behavior.error();
    if (*exit_behavior)
      box.exit_behavior = core::behavior_from_text(**exit_behavior);
    auto scale_in = optional_boolean(entry, "entryScaleFromZero", entry_where);
    if (!scale_in)
      return scale_in.error();
    box.entry_scale_from_zero = scale_in->value_or(false);
    auto scale_out = optional_boolean(entry, "exitScaleToZero", entry_where);
    if (!scale_out)
      return scale_out.error();
    box.exit_scale_to_zero = scale_out->value_or(false);

    if (const Json *cut = given(entry, "cutPoint"); cut != nullptr) {
      if (!cut->is_number() || !std::isfinite(cut->get<double>()))
        return problem(field(entry_where, "cutPoint"), "must be a number");
      box.cut_point = cut->get<double>();
    }
  }
  return motion;
}

Result<PresetRecord> preset_record_from_json(const Json &value, const std::string &where) {
  if (Status failure = require_object(value, where); !failure.ok())
    return failure.error();
  PresetRecord record;
  auto schema = optional_integer(value, "schemaVersion", where, PRESET_SCHEMA_VERSION, PRESET_SCHEMA_VERSION);
  if (!schema)
    return schema.error();
  auto id = required_string(value, "id", where);
  if (!id)
    return id.error();
  if (!is_uuid(*id))
    return problem(field(where, "id"), "must be a UUID");
  record.id = std::move(*id);
  auto name = required_string(value, "name", where);
  if (!name)
    return name.error();
  record.name = std::move(*name);
  // Missing times and source are filled in by the caller, who knows the clock and the switcher.
  auto created = optional_string(value, "createdAt", where);
  if (!created)
    return created.error();
  auto updated = optional_string(value, "updatedAt", where);
  if (!updated)
    return updated.error();
  record.created_at = created->value_or("");
  record.updated_at = updated->value_or(record.created_at);
  if (const Json *source = given(value, "source"); source != nullptr) {
    auto parsed = source_from_json(*source, field(where, "source"));
    if (!parsed)
      return parsed.error();
    record.source = std::move(*parsed);
  }
  auto widescreen = optional_integer(value, "widescreenGridSubdivisions", where, 1, MAX_GRID_SUBDIVISIONS);
  if (!widescreen)
    return widescreen.error();
  auto square = optional_integer(value, "squareGridSubdivisions", where, 1, MAX_GRID_SUBDIVISIONS);
  if (!square)
    return square.error();
  auto square_grid = optional_boolean(value, "squareGrid", where);
  if (!square_grid)
    return square_grid.error();
  auto legacy = optional_integer(value, "gridSubdivisions", where, 1, MAX_GRID_SUBDIVISIONS);
  if (!legacy)
    return legacy.error();
  record.grid = {*widescreen, *square, *square_grid};
  record.grid_subdivisions = *legacy;
  const Json *super_source = given(value, "superSource");
  if (super_source == nullptr)
    return problem(field(where, "superSource"), "is missing");
  auto layout = super_source_from_json(*super_source, field(where, "superSource"));
  if (!layout)
    return layout.error();
  record.super_source_id = layout->id;
  record.super_source = layout->boxes;
  record.look = layout->look;
  if (const Json *motion = given(value, "motion"); motion != nullptr) {
    auto parsed = motion_from_json(*motion, field(where, "motion"));
    if (!parsed)
      return parsed.error();
    record.motion = *motion;
  }
  return record;
}

Result<SettingsRecord> settings_from_json(const Json &value) {
  if (Status failure = require_object(value, "settings"); !failure.ok())
    return failure.error();
  SettingsRecord settings;
  auto rate = optional_integer(value, "frameRateHz", "", MIN_FRAME_RATE_HZ, MAX_FRAME_RATE_HZ);
  if (!rate)
    return rate.error();
  settings.frame_rate_hz = rate->value_or(DEFAULT_FRAME_RATE_HZ);
  auto host = optional_string(value, "atemHost", "");
  if (!host)
    return host.error();
  if (*host && !(*host)->empty())
    settings.atem_host = std::move(*host);
  auto super_source = optional_integer(value, "superSourceId", "", 0, MAX_SUPER_SOURCE_ID);
  if (!super_source)
    return super_source.error();
  settings.super_source_id = super_source->value_or(0);
  auto outline = optional_boolean(value, "onAirOutline", "");
  if (!outline)
    return outline.error();
  settings.on_air_outline = outline->value_or(true);
  return settings;
}

Json box_record_json(const core::BoxPose &pose, std::size_t index,
                     const std::optional<core::BoxBorder> &border) {
  Json box = Json::object();
  box["id"] = index;
  box["enabled"] = pose.enabled;
  box["source"] = pose.source;
  box["x"] = pose.x;
  box["y"] = pose.y;
  box["size"] = pose.size;
  box["cropTop"] = pose.crop.top;
  box["cropRight"] = pose.crop.right;
  box["cropBottom"] = pose.crop.bottom;
  box["cropLeft"] = pose.crop.left;
  if (border)
    box["border"] = to_json(*border);
  return box;
}

Json super_source_json(int id, const core::Layout &layout, const core::Look &look) {
  Json boxes = Json::array();
  for (std::size_t index = 0; index < layout.size(); ++index)
    boxes.push_back(box_record_json(layout[index], index, look.box_borders[index]));
  Json record = Json::object();
  record["id"] = id;
  record["boxes"] = std::move(boxes);
  if (look.art)
    record["art"] = to_json(*look.art);
  if (look.border)
    record["border"] = to_json(*look.border);
  return record;
}

Json super_source_state_json(int id, const core::Layout &layout, const core::Look &look) {
  Json record = super_source_json(id, layout, look);
  if (!look.border)
    record["border"] = nullptr;
  return record;
}

Json to_json(const PresetRecord &record) {
  Json json = Json::object();
  json["schemaVersion"] = PRESET_SCHEMA_VERSION;
  json["id"] = record.id;
  json["name"] = record.name;
  json["createdAt"] = record.created_at;
  json["updatedAt"] = record.updated_at;
  json["source"] = source_json(record.source);
  if (record.grid.widescreen_grid_subdivisions)
    json["widescreenGridSubdivisions"] = *record.grid.widescreen_grid_subdivisions;
  if (record.grid.square_grid_subdivisions)
    json["squareGridSubdivisions"] = *record.grid.square_grid_subdivisions;
  if (record.grid.square_grid)
    json["squareGrid"] = *record.grid.square_grid;
  if (record.grid_subdivisions)
    json["gridSubdivisions"] = *record.grid_subdivisions;
  json["superSource"] = super_source_json(record.super_source_id, record.super_source, record.look);
  if (record.motion)
    json["motion"] = *record.motion;
  return json;
}

Json summary_json(const PresetRecord &record) {
  Json json = Json::object();
  json["id"] = record.id;
  json["name"] = record.name;
  json["createdAt"] = record.created_at;
  json["source"] = source_json(record.source);
  // Which SuperSource the preset was made for, so a control surface can list a SuperSource's own.
  json["superSourceId"] = record.super_source_id;
  // The layout and its look, for a control surface's picture of the preset.
  Json layout = super_source_json(0, record.super_source, record.look);
  json["boxes"] = std::move(layout["boxes"]);
  if (layout.contains("art"))
    json["art"] = std::move(layout["art"]);
  if (layout.contains("border"))
    json["border"] = std::move(layout["border"]);
  return json;
}

Json to_json(const SettingsRecord &settings) {
  Json json = Json::object();
  json["frameRateHz"] = settings.frame_rate_hz;
  if (settings.atem_host)
    json["atemHost"] = *settings.atem_host;
  // Written only once it is not the first, so settings that never chose one read as before.
  if (settings.super_source_id != 0)
    json["superSourceId"] = settings.super_source_id;
  if (!settings.on_air_outline)
    json["onAirOutline"] = false;
  return json;
}

} // namespace isoquad::daemon
