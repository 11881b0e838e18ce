#pragma once

// Recalls of stored presets as control surfaces ask for them, over HTTP or OSC: by id, by name,
// or the next or previous preset of a SuperSource; each with the preset's stored motion, on the
// SuperSource it was made for, over another master duration when one is given.

#include "model/preset_steps.hpp"
#include "model/records.hpp"
#include "recall/animator.hpp"
#include "store/preset_store.hpp"
#include "store/settings_store.hpp"
#include "switcher/switcher.hpp"

#include <optional>
#include <string>

namespace isoquad::daemon {

struct StoredRecall {
  /// 200 when it started (or, in preview, was planned); otherwise the HTTP status that fits:
  /// 400 for a name or id that cannot be one, 404 for none, 409 for two presets of one name or a
  /// switcher that cannot take it, 500 for a stored preset that cannot be read.
  int status = 200;
  std::string error;
  std::optional<RecallAnimator::Started> started;
  std::optional<PresetRecord> preset;
  int frame_rate_hz = 0;
};

class StoredRecalls {
public:
  StoredRecalls(PresetStore &presets, SettingsStore &settings, Switcher &switcher, RecallAnimator &animator)
      : m_presets(presets), m_settings(settings), m_switcher(switcher), m_animator(animator) {}

  [[nodiscard]] StoredRecall by_id(const std::string &id, const StoredRecallOptions &options);
  /// The name is trimmed and matched exactly.
  [[nodiscard]] StoredRecall by_name(const std::string &name, const StoredRecallOptions &options);
  [[nodiscard]] StoredRecall step(int super_source_id, PresetStep step, const StoredRecallOptions &options);

private:
  [[nodiscard]] StoredRecall recall(const PresetRecord &record, const StoredRecallOptions &options);

  PresetStore &m_presets;
  SettingsStore &m_settings;
  Switcher &m_switcher;
  RecallAnimator &m_animator;
};

} // namespace isoquad::daemon
