#include "store/settings_store.hpp"

#include "model/records_json.hpp"

#include "store/atomic_file.hpp"

namespace isoquad::daemon {

SettingsStore::SettingsStore(std::filesystem::path file) : m_file(std::move(file)) {}

std::optional<std::string> SettingsStore::load() {
  std::lock_guard lock(m_mutex);
  auto read = read_json_file(m_file);
  if (!read)
    return read.error().message + "; using the default settings";
  if (!*read)
    return std::nullopt;
  const Json &json = **read;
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
