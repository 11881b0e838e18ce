#pragma once

// The records that GET /api/v1/status, /state and /companion/status answer and the event stream
// sends, built in one place so that both say the same.

#include "model/records.hpp"
#include "recall/animator.hpp"
#include "switcher/switcher.hpp"

#include <vector>

namespace isoquad::daemon {

/// The status record, without `updatedAt` (the time it is sent).
[[nodiscard]] Json status_json(const SwitcherStatus &status);
/// The switcher's inputs as `id`, `shortName` and `longName`, in its own order.
[[nodiscard]] Json inputs_json(const std::vector<SwitcherInput> &inputs);
/// The Companion status: the presets whose layout (boxes, and the look they set) is on air on the
/// SuperSource they were made for, as `verifiedPresetIds` and per SuperSource as
/// `superSources[].livePresets`; nothing is on air while the switcher is not connected.
[[nodiscard]] Json companion_json(const std::vector<PresetRecord> &presets,
                                  const std::vector<SuperSourceState> &on_air, ConnectionState connection);
/// A recall's start or end as the event stream tells it; a start tells how far it has come at `now`.
[[nodiscard]] Json recall_event_json(const RecallAnimator::Event &event,
                                     RecallAnimator::Clock::time_point now);

} // namespace isoquad::daemon
