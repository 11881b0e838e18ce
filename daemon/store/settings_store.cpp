#include "store/settings_store.hpp"

#include "model/records_json.hpp"

#include "store/atomic_file.hpp"

namespace isoquad::daemon {

SettingsStore::SettingsStore(std::filesystem::path file) : m_file(std::move(file)) {}

std::optional<std::string> SettingsStore::load() {
  std::lock_guard lock(m_mutex);
  if (m_file.has_parent_path() && std::filesystem::exists(m_file.parent_path()))
    remove_stale_temporaries(m_file);
  auto content = read_file(m_file);
  if (!content)
    return content.error().message + "; using the default settings";
  if (content->missing)
    return std::nullopt;
  Json json;
  try {
    json = Json::parse(content->bytes);
  } catch (const Json::exception &error) {
    return m_file.string() + " is not valid JSON (" + error.what() + "); using the default settings";
  }
  auto settings = settings_from_json(json);
  if (!settings)
    return m_file.string() + ": " + settings.error().message + "; using the default settings";
  m_settings = *settings;
  return std::nullopt;
}

SettingsRecord SettingsStore::get() const {
  std::lock_guard lock(m_mutex);
  return m_settings;
}

Result<SettingsRecord> SettingsStore::apply(const SettingsPatch &patch) {
  std::lock_guard lock(m_mutex);
  SettingsRecord next = m_settings;
  if (patch.frame_rate_hz)
    next.frame_rate_hz = *patch.frame_rate_hz;
  if (patch.atem_host)
    next.atem_host = *patch.atem_host;
  if (patch.super_source_id)
    next.super_source_id = *patch.super_source_id;
  if (patch.on_air_outline)
    next.on_air_outline = *patch.on_air_outline;
  if (Status failure = write_file_atomically(m_file, to_json(next).dump(2) + "\n"); !failure.ok())
    return failure.error();
  m_settings = next;
  return next;
}

} // namespace isoquad::daemon
