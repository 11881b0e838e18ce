/*
 * Turns JSON bodies and stored records into typed presets, settings, recalls and addresses, and
 * writes records back as JSON. A body first passes the size, nesting and syntax checks and must be
 * an object; then small field readers take one value each, check its type and range, and hand up
 * an error that names the field by its path. The first failure ends a parse, so a caller gets
 * either a complete value or one error, never a half-filled record. The writers leave out optional
 * fields that are not set, which the readers take as "not given". The functions keep no state
 * between calls.
 */
#include "http/records.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>

namespace isoquad::daemon {
namespace {

// Both bounds are inclusive and fit an int, which the narrowing at the end of ranged_integer
// relies on.
constexpr long long MAX_SOURCE_ID = 65535;
constexpr long long MAX_GRID_SUBDIVISIONS = 1000;
// A recall longer than an hour is a typing mistake, and the bound keeps every time in an int.
constexpr double MAX_MOTION_MS = 3'600'000;

// Builds the path shown in errors: "presets[2].superSource" and "boxes" give
// "presets[2].superSource.boxes". An empty `where` stands for the top level of a body and gives
// the bare name, without a leading dot.
std::string field(const std::string &where, std::string_view name) {
  return where.empty() ? std::string(name) : where + "." + std::string(name);
}

Error problem(const std::string &what, std::string_view complaint) {
  return Error{what + " " + std::string(complaint)};
}

// Absent and null both mean "not given": the page leaves absent fields out, and older records
// may carry nulls.
const Json *given(const Json &object, std::string_view name) {
  // The pointer handed back leads into `object`, so it must not outlive it.
  const auto found = object.find(std::string(name));
  if (found == object.end() || found->is_null())
    return nullptr;
  return &*found;
}

// JSON has one number type; an integral float (what 50.0 parses as) counts as an integer.
std::optional<long long> integer_of(const Json &value) {
  // The library reports unsigned numbers as integers too. They are kept out here because one above
  // the long long range would wrap: 18446744073709551615 would become -1 instead of being refused
  // below.
  if (value.is_number_integer() && !value.is_number_unsigned())
    return value.get<long long>();
  if (value.is_number_unsigned()) {
    const auto number = value.get<unsigned long long>();
    if (number > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
      return std::nullopt;
    return static_cast<long long>(number);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // 50.0 gives 50 and 50.5 gives nothing. The bound lies just below 2^53, so an accepted float
    // stands for exactly one integer and the cast cannot overflow.
    if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.0e15)
      return static_cast<long long>(number);
  }
  return std::nullopt;
}

// A missing value and a wrong one get different complaints; a box id of 4, for instance, "must be
// an integer from 0 to 3". The caller's range must lie within int, since the checked number is
// narrowed to it.
Result<int> ranged_integer(const Json &object, std::string_view name, const std::string &where, long long low,
                           long long high) {
  const std::string what = field(where, name);
  const Json *value = given(object, name);
  if (value == nullptr)
    return problem(what, "is missing");
  const auto number = integer_of(*value);
  if (!number || *number < low || *number > high)
    return problem(what, "must be an integer from " + std::to_string(low) + " to " + std::to_string(high));
  return static_cast<int>(*number);
}

// Has three outcomes: an error for a value that is present but wrong, an empty optional for one
// not given, and the number. Callers must therefore test the Result before they look at the
// optional inside it.
Result<std::optional<int>> optional_integer(const Json &object, std::string_view name,
                                            const std::string &where, long long low, long long high) {
  if (given(object, name) == nullptr)
    return std::optional<int>{};
  auto number = ranged_integer(object, name, where, low, high);
  if (!number)
    return number.error();
  return std::optional<int>{*number};
}

Result<std::optional<bool>> optional_boolean(const Json &object, std::string_view name,
                                             const std::string &where) {
  const Json *value = given(object, name);
  if (value == nullptr)
    return std::optional<bool>{};
  if (!value->is_boolean())
    return problem(field(where, name), "must be true or false");
  return std::optional<bool>{value->get<bool>()};
}

Result<std::optional<std::string>> optional_string(const Json &object, std::string_view name,
                                                   const std::string &where) {
  const Json *value = given(object, name);
  if (value == nullptr)
    return std::optional<std::string>{};
  if (!value->is_string())
    return problem(field(where, name), "must be a string");
  return std::optional<std::string>{value->get<std::string>()};
}

// An empty string counts as given. A caller that needs some text has to check for it, as
// preset_name does.
Result<std::string> required_string(const Json &object, std::string_view name, const std::string &where) {
  auto text = optional_string(object, name, where);
  if (!text)
    return text.error();
  if (!*text)
    return problem(field(where, name), "is missing");
  return std::move(**text);
}

// A Status that tests true holds the failure, the reverse of a Result; hence the callers' `if
// (auto failure = ...)`. An empty `what` means the whole body.
Status require_object(const Json &value, const std::string &what) {
  if (!value.is_object())
    return problem(what.empty() ? std::string("request body") : what, "must be a JSON object");
  return std::nullopt;
}

// Milliseconds of the motion record: any finite number; negative times mean "at once".
Result<std::optional<int>> optional_milliseconds(const Json &object, std::string_view name,
                                                 const std::string &where) {
  const Json *value = given(object, name);
  if (value == nullptr)
    return std::optional<int>{};
  if (!value->is_number())
    return problem(field(where, name), "must be a number of milliseconds");
  const double number = value->get<double>();
  if (!std::isfinite(number) || number > MAX_MOTION_MS)
    return problem(field(where, name), "must be a number of milliseconds up to 3600000");
  // Negative numbers become 0 before the rounding, so however far below zero a number is, it
  // cannot overflow the int; the check above bounds the other side.
  return std::optional<int>{core::round_half_up(std::max(0.0, number))};
}

// Reads the grid fields from the top level of a request body, hence the empty path.
// preset_record_from_json reads the same fields itself, because its errors need the record's path.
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

// Reads everything of a box but its id, which super_source_from_json has already used to choose
// the slot. Every field is required; there are no defaults for a box.
Result<core::BoxPose> box_from_json(const Json &box, const std::string &where) {
  if (auto failure = require_object(box, where))
    return *failure;
  core::BoxPose pose;
  const Json *enabled = given(box, "enabled");
  if (enabled == nullptr)
    return problem(field(where, "enabled"), "is missing");
  if (!enabled->is_boolean())
    return problem(field(where, "enabled"), "must be true or false");
  pose.enabled = enabled->get<bool>();

  // One row of a table that ties a field's name and range to the place in `pose` where its value
  // goes. The pointers lead into the local pose, so a row must not outlive this call.
  struct Bounded {
    std::string_view name;
    int *target;
    long long low;
    long long high;
  };
  // A null crop counts as absent, and the flat fields are read then.
  const Json *crop = given(box, "crop");
  if (crop != nullptr) {
    if (auto failure = require_object(*crop, field(where, "crop")))
      return *failure;
  }
  const std::string crop_where = field(where, "crop");
  const std::array<Bounded, 4> geometry{{{"source", &pose.source, 0, MAX_SOURCE_ID},
                                         {"x", &pose.x, -core::X_LIMIT, core::X_LIMIT},
                                         {"y", &pose.y, -core::Y_LIMIT, core::Y_LIMIT},
                                         {"size", &pose.size, core::MIN_SIZE, core::MAX_SIZE}}};
  // Fields are checked in table order, so a box with a bad x and a bad size is reported for its x.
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
  // Paired with `crops` by index, so both lists must keep the order top, right, bottom, left; a
  // swap would put a crop on the wrong side without an error.
  const std::array<std::string_view, 4> nested_names{"top", "right", "bottom", "left"};
  for (std::size_t index = 0; index < crops.size(); ++index) {
    const Bounded &item = crops[index];
    // The form is chosen once for all four sides: with a crop object, a side it lacks is an error
    // even if the flat field is there. Errors name the form used, such as "boxes[1].crop.top" or
    // "boxes[1].cropTop".
    auto value = crop != nullptr ? ranged_integer(*crop, nested_names[index], crop_where, item.low, item.high)
                                 : ranged_integer(box, item.name, where, item.low, item.high);
    if (!value)
      return value.error();
    *item.target = *value;
  }
  return pose;
}

Result<PresetSource> source_from_json(const Json &value, const std::string &where) {
  if (auto failure = require_object(value, where))
    return *failure;
  PresetSource source;
  auto mode = required_string(value, "mode", where);
  if (!mode)
    return mode.error();
  auto product = optional_string(value, "productIdentifier", where);
  if (!product)
    return product.error();
  source.mode = std::move(*mode);
  source.product_identifier = product->value_or("");
  // Looked up with find and not with given(), because here null is a value to keep. The JSON value
  // is stored as it came, so a number stays a number and a string a string when the record is
  // written again.
  const auto version = value.find("apiVersion");
  if (version != value.end()) {
    if (version->is_object() || version->is_array())
      return problem(field(where, "apiVersion"), "must be a string, a number or null");
    source.api_version = *version;
  }
  return source;
}

// The motion is parsed only to check it. What is returned is the client's own JSON, so keys that
// motion_from_json does not read are kept with the preset.
Result<std::optional<Json>> optional_motion(const Json &object) {
  const Json *motion = given(object, "motion");
  if (motion == nullptr)
    return std::optional<Json>{};
  auto parsed = motion_from_json(*motion, "motion");
  if (!parsed)
    return parsed.error();
  return std::optional<Json>{*motion};
}

// Counts open brackets in one pass over the raw text, before anything is built from it. Brackets
// within strings do not count: {"a":"[[["} is one level deep. It does not check that brackets pair
// up; a text such as "]]" passes here and is left for the JSON parser to refuse.
Status check_depth(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The character after a backslash is skipped whatever it is, so an escaped quote does not
      // end the string and a bracket after it is still text.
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
      // Counted before it is compared: exactly MAX_JSON_DEPTH levels pass, and the next opening
      // bracket is refused.
      if (++depth > MAX_JSON_DEPTH)
        return Error{"request body is nested more than " + std::to_string(MAX_JSON_DEPTH) + " levels deep"};
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return std::nullopt;
}

// The entry for bodies that must be objects. Lists, numbers and null are valid JSON but end here,
// so the callers can look up fields at once.
Result<Json> parse_object_body(std::string_view body) {
  auto json = parse_json_body(body);
  if (!json)
    return json.error();
  if (auto failure = require_object(*json, ""))
    return *failure;
  return json;
}

// The character functions of the C library take an unsigned char's value; a plain char beyond
// ASCII may be negative, which is undefined there.
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool is_ipv4(std::string_view text) {
  int parts = 0;
  std::size_t start = 0;
  // Runs once more when `start` equals the size, which happens after a trailing dot. That last
  // round finds an empty part and refuses the text; with `<`, four numbers and a dot would pass.
  while (start <= text.size()) {
    const std::size_t dot = std::min(text.find('.', start), text.size());
    const std::string_view part = text.substr(start, dot - start);
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    // At most three digits get here, so stoi can neither throw nor overflow. Leading zeros are
    // read as decimal: "010" is 10.
    if (std::stoi(std::string(part)) > 255)
      return false;
    ++parts;
    start = dot + 1;
  }
  return parts == 4;
}

} // namespace

// The cheap checks come first: the size without reading the text, then the nesting, and only then
// the parse. The parser's exceptions end here as an Error, so callers handle one kind of failure.
Result<Json> parse_json_body(std::string_view body) {
  if (body.size() > MAX_BODY_BYTES)
    return Error{"request body is larger than " + std::to_string(MAX_BODY_BYTES) + " bytes"};
  if (auto failure = check_depth(body))
    return *failure;
  try {
    return Json::parse(body);
  } catch (const Json::exception &error) {
    return Error{std::string("request body is not valid JSON: ") + error.what()};
  }
}

// Reads a list of boxes into a layout indexed by box id. The boxes may come in any order: with the
// ids 2, 0, 3, 1 the first entry fills layout[2]. Errors name the place in the list, not the id.
Result<core::Layout> super_source_from_json(const Json &value, const std::string &where) {
  if (auto failure = require_object(value, where))
    return *failure;
  // The range from 0 to 0 admits a single id, the one that to_json writes.
  auto id = ranged_integer(value, "id", where, 0, 0);
  if (!id)
    return id.error();
  const Json *boxes = given(value, "boxes");
  const std::string boxes_where = field(where, "boxes");
  if (boxes == nullptr)
    return problem(boxes_where, "is missing");
  if (!boxes->is_array() || boxes->size() != core::BOX_COUNT)
    return problem(boxes_where, "must be a list of four boxes with the ids 0 to 3");
  core::Layout layout{};
  // With the exact count, ids within range and no id twice, every slot is filled exactly once.
  // Without this check a repeated id would overwrite one box and leave another at its initial
  // values.
  std::array<bool, core::BOX_COUNT> seen{};
  for (std::size_t index = 0; index < core::BOX_COUNT; ++index) {
    const Json &box = (*boxes)[index];
    const std::string box_where = boxes_where + "[" + std::to_string(index) + "]";
    if (auto failure = require_object(box, box_where))
      return *failure;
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
  }
  return layout;
}

// Starts from the default motion and lets the record override it, so the result is complete even
// for an empty object. With a master duration of 800 and one entry giving box 1 a durationMs of
// 300, box 1 takes 300 and the other boxes 800.
Result<core::Motion> motion_from_json(const Json &value, const std::string &where) {
  if (auto failure = require_object(value, where))
    return *failure;
  core::Motion motion = core::default_motion();
  auto master = optional_milliseconds(value, "masterDurationMs", where);
  if (!master)
    return master.error();
  motion.master_duration_ms = master->value_or(motion.master_duration_ms);
  // Done before the entries are read, so that a box without an entry follows the master duration
  // and not its own default.
  for (auto &box : motion.boxes)
    box.duration_ms = motion.master_duration_ms;

  const Json *boxes = given(value, "boxes");
  if (boxes == nullptr)
    return motion;
  const std::string boxes_where = field(where, "boxes");
  if (!boxes->is_array())
    return problem(boxes_where, "must be a list");
  for (std::size_t index = 0; index < boxes->size(); ++index) {
    const Json &entry = (*boxes)[index];
    const std::string entry_where = boxes_where + "[" + std::to_string(index) + "]";
    if (auto failure = require_object(entry, entry_where))
      return *failure;
    // An entry belongs to the box named by its `live` record; like the editor, an entry
    // without one cannot be placed and is passed over.
    const Json *live = given(entry, "live");
    if (live == nullptr || !live->is_object())
      continue;
    const Json *live_id = given(*live, "id");
    const auto box_id = live_id != nullptr ? integer_of(*live_id) : std::nullopt;
    // An id that is no integer or names no box passes the entry over too, and its other fields are
    // then not checked. This is laxer than super_source_from_json, where a wrong id is an error.
    if (!box_id || *box_id < 0 || *box_id >= static_cast<long long>(core::BOX_COUNT))
      continue;
    core::BoxMotion &box = motion.boxes[static_cast<std::size_t>(*box_id)];

    auto delay = optional_milliseconds(entry, "delayMs", entry_where);
    if (!delay)
      return delay.error();
    auto duration = optional_milliseconds(entry, "durationMs", entry_where);
    if (!duration)
      return duration.error();
    // These are set whether given or not: a missing delay is 0 and a missing duration is the
    // master's. If two entries name the same box, the later one therefore resets them.
    box.delay_ms = delay->value_or(0);
    box.duration_ms = duration->value_or(motion.master_duration_ms);

    auto easing = optional_string(entry, "easing", entry_where);
    if (!easing)
      return easing.error();
    // Unlike the times, a missing word leaves the box as it is, normally at the default motion's
    // value. A given word is handed on without a check here, so what an unknown one becomes is
    // decided by the core's function. The three fields below work alike.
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
      // Only a finite number is asked for; no range is imposed here.
      if (!cut->is_number() || !std::isfinite(cut->get<double>()))
        return problem(field(entry_where, "cutPoint"), "must be a number");
      box.cut_point = cut->get<double>();
    }
  }
  return motion;
}

namespace {
// The name of a new or updated preset, trimmed; a name of only white space is refused.
Result<std::string> preset_name(const Json &body) {
  auto name = required_string(body, "name", "");
  if (!name)
    return name.error();
  std::string trimmed = trim(*name);
  if (trimmed.empty())
    return Error{"name must not be empty"};
  return trimmed;
}
} // namespace

// Reads name, superSource, grid and motion in this order, and the first problem is the one
// reported: a body with a blank name and a broken layout hears only of the name. The grid and the
// motion may be missing.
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
  fields.super_source = *layout;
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

// Takes only the name and the grid; a superSource or motion in the body is not looked at.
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
  return fields;
}

// Reads one full record as to_json writes it, while accepting fields that are missing from it.
// `where` is put before each field's name, so an error in a library of many presets tells which
// one it is in.
Result<PresetRecord> preset_record_from_json(const Json &value, const std::string &where) {
  if (auto failure = require_object(value, where))
    return *failure;
  PresetRecord record;
  // Low and high are the same, so another version is refused, while a record without one is
  // accepted. The number is not kept, since to_json writes the constant.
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
  // Without an update time the creation time stands in. If both are missing both stay empty, which
  // is how the caller can tell that they need filling in.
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
  // Kept apart from the two newer fields and not merged into them, so that a record which has it
  // is written back with it.
  auto legacy = optional_integer(value, "gridSubdivisions", where, 1, MAX_GRID_SUBDIVISIONS);
  if (!legacy)
    return legacy.error();
  // Filled by position, so the order must follow GridFields. The first two are of the same type
  // and would change places without a complaint from the compiler.
  record.grid = {*widescreen, *square, *square_grid};
  record.grid_subdivisions = *legacy;
  const Json *super_source = given(value, "superSource");
  if (super_source == nullptr)
    return problem(field(where, "superSource"), "is missing");
  auto layout = super_source_from_json(*super_source, field(where, "superSource"));
  if (!layout)
    return layout.error();
  record.super_source = *layout;
  if (const Json *motion = given(value, "motion"); motion != nullptr) {
    // Parsed as a check only, as in optional_motion; the record keeps the JSON itself.
    auto parsed = motion_from_json(*motion, field(where, "motion"));
    if (!parsed)
      return parsed.error();
    record.motion = *motion;
  }
  return record;
}

// All or nothing: one bad record refuses the whole library, so a caller never gets part of a list.
// An empty list is valid and gives no records.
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
    // Compared with each record already read, so that the message can name both places, such as
    // "presets[2].id repeats the id of presets[0]". The work grows with the square of the count.
    for (std::size_t earlier = 0; earlier < records.size(); ++earlier) {
      if (records[earlier].id == record->id)
        return Error{where + ".id repeats the id of presets[" + std::to_string(earlier) + "]"};
    }
    records.push_back(std::move(*record));
  }
  return records;
}

// Reads the settings as a whole, so a missing rate gets the default; parse_settings_patch, in
// contrast, must keep "not given" apart. A rate outside the range is an error and is not replaced
// by the default.
Result<SettingsRecord> settings_from_json(const Json &value) {
  if (auto failure = require_object(value, "settings"))
    return *failure;
  SettingsRecord settings;
  auto rate = optional_integer(value, "frameRateHz", "", MIN_FRAME_RATE_HZ, MAX_FRAME_RATE_HZ);
  if (!rate)
    return rate.error();
  settings.frame_rate_hz = rate->value_or(DEFAULT_FRAME_RATE_HZ);
  auto host = optional_string(value, "atemHost", "");
  if (!host)
    return host.error();
  // An empty host means none, the same as a missing one.
  if (*host && !(*host)->empty())
    settings.atem_host = std::move(*host);
  return settings;
}

// Tells what to change and what to leave: a rate that is missing or null stays empty in the patch,
// which means no change.
Result<SettingsPatch> parse_settings_patch(std::string_view body) {
  auto json = parse_object_body(body);
  if (!json)
    return json.error();
  SettingsPatch patch;
  auto rate = optional_integer(*json, "frameRateHz", "", MIN_FRAME_RATE_HZ, MAX_FRAME_RATE_HZ);
  if (!rate)
    return rate.error();
  patch.frame_rate_hz = *rate;
  // Looked up with find, as null has a meaning here. The outer optional says whether the host was
  // mentioned, the inner one which host it is: no key leaves the outer empty, null or "" sets the
  // outer with an empty inner, and "studio" sets both.
  if (const auto host = json->find("atemHost"); host != json->end()) {
    if (host->is_null()) {
      // The empty inner optional is spelled out because assigning std::nullopt would empty the
      // outer one, turning "clear the host" into "leave it".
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
  // The address is parsed only to check it. The trimmed text is returned with its port, if it has
  // one, so whoever connects parses it again.
  if (auto address = parse_switcher_address(trimmed); !address)
    return address.error();
  return trimmed;
}

// Unlike a stored recall, this one carries its own target layout, so superSource is required even
// when a presetId is given.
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
  // Preview unless the body says live; parse_stored_recall_options takes the opposite default.
  request.live = live->value_or(false) ? Liveness::Live : Liveness::Preview;
  const Json *super_source = given(*json, "superSource");
  if (super_source == nullptr)
    return Error{"superSource is missing"};
  auto layout = super_source_from_json(*super_source, "superSource");
  if (!layout)
    return layout.error();
  request.target = *layout;
  // Set first, so that a request without a motion still runs with a complete one.
  request.motion = core::default_motion();
  if (const Json *motion = given(*json, "motion"); motion != nullptr) {
    auto parsed = motion_from_json(*motion, "motion");
    if (!parsed)
      return parsed.error();
    request.motion = *parsed;
  }
  return request;
}

// A blank body is allowed, for clients that send a bare POST. It means live, as does {} or a null;
// only {"live": false} gives a preview.
Result<Liveness> parse_stored_recall_options(std::string_view body) {
  if (trim(body).empty())
    return Liveness::Live;
  auto json = parse_object_body(body);
  if (!json)
    return json.error();
  auto live = optional_boolean(*json, "live", "");
  if (!live)
    return live.error();
  return live->value_or(true) ? Liveness::Live : Liveness::Preview;
}

// Writes the crop as the four flat fields, one of the two forms box_from_json reads. The id is the
// box's index in the layout, so a layout that is written and read again keeps its slots.
Json box_record_json(const core::BoxPose &pose, std::size_t index) {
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
  return box;
}

Json super_source_json(int id, const core::Layout &layout) {
  Json boxes = Json::array();
  for (std::size_t index = 0; index < layout.size(); ++index)
    boxes.push_back(box_record_json(layout[index], index));
  Json record = Json::object();
  record["id"] = id;
  record["boxes"] = std::move(boxes);
  return record;
}

namespace {
// The version is written even when it is null, which source_from_json accepts.
Json source_json(const PresetSource &source) {
  Json json = Json::object();
  json["mode"] = source.mode;
  json["productIdentifier"] = source.product_identifier;
  json["apiVersion"] = source.api_version;
  return json;
}
} // namespace

// The counterpart of preset_record_from_json; a field added to one needs adding to the other, or
// it is lost when a record is read and written again. Optional fields that are not set are left
// out, not written as null.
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
  // The id must be 0, as super_source_from_json takes no other.
  json["superSource"] = super_source_json(0, record.super_source);
  if (record.motion)
    json["motion"] = *record.motion;
  return json;
}

// A shorter form for lists, without the grid, the motion or the update time. Its boxes stand at
// the top level and not within a superSource, so preset_record_from_json cannot read it back.
Json summary_json(const PresetRecord &record) {
  Json json = Json::object();
  json["id"] = record.id;
  json["name"] = record.name;
  json["createdAt"] = record.created_at;
  json["source"] = source_json(record.source);
  json["boxes"] = super_source_json(0, record.super_source)["boxes"];
  return json;
}

// A missing host is left out, which settings_from_json reads as none.
Json to_json(const SettingsRecord &settings) {
  Json json = Json::object();
  json["frameRateHz"] = settings.frame_rate_hz;
  if (settings.atem_host)
    json["atemHost"] = *settings.atem_host;
  return json;
}

// Checks the form only: 36 characters in groups of 8, 4, 4, 4 and 12 hex digits of either case.
// The version and variant digits are not looked at.
bool is_uuid(std::string_view text) {
  if (text.size() != 36)
    return false;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const bool hyphen_place = index == 8 || index == 13 || index == 18 || index == 23;
    if (hyphen_place ? text[index] != '-' : !is_hex(text[index]))
      return false;
  }
  return true;
}

// Accepts an IPv4 address or a DNS-style name, without a port and without looking it up.
bool is_valid_host(std::string_view text) {
  if (text.empty() || text.size() > MAX_HOST_LENGTH)
    return false;
  const bool numeric =
      std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
  // A text of digits and dots alone is judged as an address and nothing else, so "12345" or an
  // address with a part of 256 is refused and not tried as a name.
  if (numeric)
    return is_ipv4(text);
  std::size_t start = 0;
  // As in is_ipv4, `<=` gives a trailing dot one more round with an empty label, so "studio." is
  // refused.
  while (start <= text.size()) {
    const std::size_t dot = std::min(text.find('.', start), text.size());
    const std::string_view label = text.substr(start, dot - start);
    // DNS allows 63 characters in a label, and a host name's label neither starts nor ends with a
    // hyphen.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (const char c : label) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-'))
        return false;
    }
    start = dot + 1;
  }
  return true;
}

// Splits the text at the first colon into a host and an optional port. An IPv6 address is
// therefore refused: what stands before its first colon is no valid host. White space is not
// removed here; parse_connection_host trims first.
Result<SwitcherAddress> parse_switcher_address(std::string_view text) {
  const auto is_simulated = [](std::string_view host) {
    // Given both ends, std::equal also compares the lengths, so a longer name that begins alike
    // does not match. Only the typed side is lowered, so the constant itself must be in lower
    // case.
    return std::equal(host.begin(), host.end(), SIMULATED_SWITCHER_HOST.begin(),
                      SIMULATED_SWITCHER_HOST.end(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  };
  const std::size_t colon = text.find(':');
  // Without a colon the count is npos, and substr then takes the whole text.
  const std::string_view host = text.substr(0, colon);
  if (!is_valid_host(host))
    return Error{"host must be an IPv4 address or a host name"};
  SwitcherAddress address;
  if (is_simulated(host)) {
    if (colon != std::string_view::npos)
      return Error{"the simulated switcher \"" + std::string(SIMULATED_SWITCHER_HOST) + "\" takes no port"};
    address.kind = SwitcherKind::Simulated;
    // Stored in the constant's spelling, so that later comparisons need not care how it was typed.
    address.host = std::string(SIMULATED_SWITCHER_HOST);
    return address;
  }
  address.host = std::string(host);
  // Without a colon the port keeps the value that SwitcherAddress starts with.
  if (colon == std::string_view::npos)
    return address;
  const std::string_view port = text.substr(colon + 1);
  // The limit of five digits keeps stoi within an int. A port that is empty, too long or not
  // numeric becomes 0 and fails the range check with the same message as "70000", which is numeric
  // but too large.
  const bool digits = !port.empty() && port.size() <= 5 &&
                      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  const int number = digits ? std::stoi(std::string(port)) : 0;
  if (number < 1 || number > 65535)
    return Error{"the port after \"" + address.host + ":\" must be a number from 1 to 65535"};
  address.port = static_cast<std::uint16_t>(number);
  return address;
}

// Works on the view and copies once at the end. A text of only white space comes out empty, which
// preset_name and parse_stored_recall_options test for.
std::string trim(std::string_view text) {
  const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_space(text.back()))
    text.remove_suffix(1);
  return std::string(text);
}

} // namespace isoquad::daemon
