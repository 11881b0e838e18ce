#pragma once

#include "common/result.hpp"
#include "model/records.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace isoquad::daemon {

/// The settings file: read once at start, rewritten atomically on every change.
class SettingsStore {
public:
  explicit SettingsStore(std::filesystem::path file);

  /// A missing file gives the defaults. A damaged one also gives the defaults but is left in
  /// place until the next change replaces it; the answer says what happened, for the log.
  [[nodiscard]] std::optional<std::string> load();
  [[nodiscard]] SettingsRecord get() const;
  /// Applies the fields given and answers the settings after the change.
  [[nodiscard]] Result<SettingsRecord> apply(const SettingsPatch &patch);

private:
  std::filesystem::path m_file;
  mutable std::mutex m_mutex;
  SettingsRecord m_settings;
};

} // namespace isoquad::daemon
