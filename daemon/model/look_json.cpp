#include "model/look_json.hpp"

#include "model/json_fields.hpp"

namespace isoquad::daemon {
using namespace fields;
namespace {

Result<bool> required_boolean(const Json &object, std::string_view name, const std::string &where) {
  auto value = optional_boolean(object, name, where);
  if (!value)
    return value.error();
  if (!*value)
    return problem(field(where, name), "is missing");
  return **value;
}

template <typename Record, std::size_t N>
Status read_integers(const Json &object, const std::string &where,
                     const std::array<core::IntegerField<Record>, N> &fields, Record &record) {
  for (const core::IntegerField<Record> &item : fields) {
    auto value = ranged_integer(object, item.name, where, item.low, item.high);
    if (!value)
      return value.error();
    record.*item.member = *value;
  }
  return Status::success();
}

template <typename Record, std::size_t N>
void write_integers(Json &json, const Record &record,
                    const std::array<core::IntegerField<Record>, N> &fields) {
  for (const core::IntegerField<Record> &item : fields)
    json[std::string(item.name)] = record.*item.member;
}

// A closed set of texts, named in the message as the switcher's control software lists them.
template <typename Value>
Result<Value> required_choice(const Json &object, std::string_view name, const std::string &where,
                              std::optional<Value> (*parse)(std::string_view), std::string_view choices) {
  auto text = required_string(object, name, where);
  if (!text)
    return text.error();
  const auto value = parse(*text);
  if (!value)
    return problem(field(where, name), "must be " + std::string(choices));
  return *value;
}

} // namespace

Result<core::Art> art_from_json(const Json &value, const std::string &where) {
  if (Status failure = require_object(value, where); !failure.ok())
    return failure.error();
  core::Art art;
  if (Status failure = read_integers(value, where, core::ART_INTEGERS, art); !failure.ok())
    return failure.error();
  auto placement = required_choice<core::ArtPlacement>(value, "placement", where, core::parse_art_placement,
                                                       "\"background\" or \"foreground\"");
  if (!placement)
    return placement.error();
  art.placement = *placement;
  for (const auto &item : core::ART_SWITCHES) {
    auto on = required_boolean(value, item.name, where);
    if (!on)
      return on.error();
    art.*item.member = *on;
  }
  return art;
}

Result<core::SuperSourceBorder> border_from_json(const Json &value, const std::string &where) {
  if (Status failure = require_object(value, where); !failure.ok())
    return failure.error();
  core::SuperSourceBorder border;
  auto enabled = required_boolean(value, "enabled", where);
  if (!enabled)
    return enabled.error();
  border.enabled = *enabled;
  auto bevel = required_choice<core::Bevel>(value, "bevel", where, core::parse_bevel,
                                            "\"none\", \"inOut\", \"in\" or \"out\"");
  if (!bevel)
    return bevel.error();
  border.bevel = *bevel;
  if (Status failure = read_integers(value, where, core::BORDER_INTEGERS, border); !failure.ok())
    return failure.error();
  return border;
}

Result<core::BoxBorder> box_border_from_json(const Json &value, const std::string &where) {
  if (Status failure = require_object(value, where); !failure.ok())
    return failure.error();
  core::BoxBorder border;
  auto enabled = required_boolean(value, "enabled", where);
  if (!enabled)
    return enabled.error();
  border.enabled = *enabled;
  if (Status failure = read_integers(value, where, core::BOX_BORDER_INTEGERS, border); !failure.ok())
    return failure.error();
  return border;
}

Json to_json(const core::Art &art) {
  Json json = Json::object();
  json["fillSource"] = art.fill_source;
  json["keySource"] = art.key_source;
  json["placement"] = std::string(core::to_text(art.placement));
  json["preMultiplied"] = art.pre_multiplied;
  json["clip"] = art.clip;
  json["gain"] = art.gain;
  json["invertKey"] = art.invert_key;
  return json;
}

Json to_json(const core::SuperSourceBorder &border) {
  Json json = Json::object();
  json["enabled"] = border.enabled;
  json["bevel"] = std::string(core::to_text(border.bevel));
  write_integers(json, border, core::BORDER_INTEGERS);
  return json;
}

Json to_json(const core::BoxBorder &border) {
  Json json = Json::object();
  json["enabled"] = border.enabled;
  write_integers(json, border, core::BOX_BORDER_INTEGERS);
  return json;
}

} // namespace isoquad::daemon
