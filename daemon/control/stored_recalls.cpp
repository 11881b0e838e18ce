/*
 * Finds a stored preset by id, by name or by stepping from what is on air, and starts the
 * animation to it. The three lookups end in recall(), which settles the motion and asks the
 * animator to start. Whatever stops a recall comes back as an HTTP-style status with a message, so
 * callers check the status and not an exception.
 */
#include "control/stored_recalls.hpp"

#include "model/records_json.hpp"
#include "model/validation.hpp"

#include <vector>

namespace isoquad::daemon {
namespace {

// A name from a request, as an error message quotes it: long enough to recognise, never a flood.
std::string quoted_name(const std::string &name) {
  constexpr std::size_t LIMIT = 120;
  return "\"" + (name.size() > LIMIT ? name.substr(0, LIMIT) + "…" : name) + "\"";
}

StoredRecall failure(int status, std::string error) {
  StoredRecall result;
  result.status = status;
  result.error = std::move(error);
  return result;
}

} // namespace

StoredRecall StoredRecalls::by_id(const std::string &id, const StoredRecallOptions &options) {
  if (!is_uuid(id))
    return failure(400, "preset id \"" + id.substr(0, 80) + "\" is not a UUID");
  const auto record = m_presets.find(id);
  if (!record)
    return failure(404, "preset " + id + " not found");
  return recall(*record, options);
}

StoredRecall StoredRecalls::by_name(const std::string &name, const StoredRecallOptions &options) {
  // Only the requested name is trimmed; it must then equal the stored name exactly, case included.
  const std::string wanted = trim(name);
  if (wanted.empty())
    return failure(400, "preset name must not be empty");
  std::vector<PresetRecord> named;
  for (PresetRecord &record : m_presets.all()) {
    if (record.name == wanted)
      named.push_back(std::move(record));
  }
  if (named.empty())
    return failure(404, "no preset is named " + quoted_name(wanted));
  // Two presets of one name are refused and not settled by order, since either could be the wrong
  // one to put on air.
  if (named.size() > 1)
    return failure(409, std::to_string(named.size()) + " presets are named " + quoted_name(wanted) +
                            "; rename all but one, or recall it by id");
  return recall(named.front(), options);
}

StoredRecall StoredRecalls::step(int super_source_id, PresetStep step, const StoredRecallOptions &options) {
  if (super_source_id < 0 || super_source_id > MAX_SUPER_SOURCE_ID)
    return failure(400, "SuperSource " + std::to_string(super_source_id) +
                            " is not one a switcher can have (0 to " + std::to_string(MAX_SUPER_SOURCE_ID) +
                            ")");
  // Stays empty when the switcher reports no such SuperSource; the step is still asked for, with
  // no layout to start from.
  std::optional<SuperSourceLayout> on_air;
  if (auto shown = find_super_source_state(m_switcher.super_sources(), super_source_id))
    on_air = SuperSourceLayout{shown->id, shown->boxes, shown->look};
  const auto next = step_preset(m_presets.all(), super_source_id, on_air, step);
  if (!next)
    return failure(404, "no preset is made for SuperSource " + std::to_string(super_source_id));
  return recall(*next, options);
}

// The motion is settled in layers: the default, then the preset's own in its place, then the
// requested duration on top. A stored motion that cannot be read fails the recall, so the default
// never stands in for it unnoticed.
StoredRecall StoredRecalls::recall(const PresetRecord &record, const StoredRecallOptions &options) {
  core::Motion motion = core::default_motion();
  if (record.motion) {
    auto parsed = motion_from_json(*record.motion, "motion");
    if (!parsed)
      return failure(500, "stored preset " + record.id + ": " + parsed.error().message);
    motion = *parsed;
  }
  if (options.duration_ms)
    motion = core::with_master_duration(motion, *options.duration_ms);
  StoredRecall result;
  // Read once, so the rate the animator gets is the rate reported back, even if the settings
  // change meanwhile.
  result.frame_rate_hz = m_settings.get().frame_rate_hz;
  auto started = m_animator.start(record.super_source_id, record.super_source, record.look, motion,
                                  options.live, result.frame_rate_hz, record.id);
  if (!started)
    return failure(409, started.error().message);
  result.started = *started;
  result.preset = record;
  return result;
}

} // namespace isoquad::daemon
