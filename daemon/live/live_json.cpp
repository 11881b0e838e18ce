#include "live/live_json.hpp"

#include "model/preset_steps.hpp"
#include "model/records_json.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#ifndef ISOQUAD_VERSION
#error "ISOQUAD_VERSION must be defined by the build"
#endif

namespace isoquad::daemon {

Json status_json(const SwitcherStatus &status) {
  Json json = Json::object();
  json["mode"] = status.mode;
  json["version"] = ISOQUAD_VERSION;
  json["connection"] = std::string(to_text(status.connection));
  if (status.product_identifier)
    json["productIdentifier"] = *status.product_identifier;
  if (status.api_version)
    json["apiVersion"] = *status.api_version;
  if (status.host)
    json["host"] = *status.host;
  if (status.last_error)
    json["lastError"] = *status.last_error;
  return json;
}

Json inputs_json(const std::vector<SwitcherInput> &inputs) {
  Json list = Json::array();
  for (const SwitcherInput &input : inputs) {
    Json item = Json::object();
    item["id"] = input.id;
    item["shortName"] = input.short_name;
    item["longName"] = input.long_name;
    list.push_back(std::move(item));
  }
  return list;
}

Json companion_json(const std::vector<PresetRecord> &presets, const std::vector<SuperSourceState> &on_air,
                    ConnectionState connection) {
  Json verified = Json::array();
  Json super_sources = Json::array();
  if (connection == ConnectionState::Connected) {
    for (const SuperSourceState &source : on_air) {
      Json live = Json::array();
      const SuperSourceLayout shown{source.id, source.boxes, source.look};
      for (const PresetRecord &record : presets) {
        if (record.super_source_id != source.id || !is_on_air(record, shown))
          continue;
        verified.push_back(record.id);
        live.push_back(Json{{"id", record.id}, {"name", record.name}});
      }
      super_sources.push_back(Json{{"id", source.id}, {"livePresets", std::move(live)}});
    }
  }
  Json body = Json::object();
  body["verifiedPresetIds"] = std::move(verified);
  body["superSources"] = std::move(super_sources);
  return body;
}

Json recall_event_json(const RecallAnimator::Event &event, RecallAnimator::Clock::time_point now) {
  using Kind = RecallAnimator::Event::Kind;
  Json json = Json::object();
  switch (event.kind) {
  case Kind::Started:
    json["state"] = "started";
    break;
  case Kind::Finished:
    json["state"] = "finished";
    break;
  case Kind::Failed:
    json["state"] = "failed";
    break;
  case Kind::Replaced:
    json["state"] = "replaced";
    break;
  }
  json["recall"] = event.number;
  json["superSourceId"] = event.super_source_id;
  json["presetId"] = event.preset_id ? Json(*event.preset_id) : Json(nullptr);
  json["durationMs"] = event.duration_ms;
  if (event.kind == Kind::Started) {
    const double elapsed = std::chrono::duration<double, std::milli>(now - event.start).count();
    json["elapsedMs"] = std::clamp(std::round(elapsed), 0.0, event.duration_ms);
  }
  if (event.kind == Kind::Failed)
    json["error"] = event.error;
  return json;
}

} // namespace isoquad::daemon
