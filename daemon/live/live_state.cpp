#include "live/live_state.hpp"

#include "model/records_json.hpp"

namespace isoquad::daemon {
namespace {

LiveEvent presets_event(std::uint64_t revision) { return {"presets", Json{{"revision", revision}}}; }

LiveEvent super_source_event(const SuperSourceState &source) {
  return {"superSource", super_source_state_json(source.id, source.boxes, source.look)};
}

} // namespace

std::vector<LiveEvent> LiveState::update(const LiveSnapshot &now_state, Clock::time_point now,
                                         Clock::duration frame) {
  std::vector<LiveEvent> events;
  const bool first = !m_started;
  m_started = true;
  m_frame = frame;
  if (first || now_state.status != m_status) {
    m_status = now_state.status;
    events.push_back({"status", m_status});
  }
  if (first || now_state.inputs != m_inputs) {
    m_inputs = now_state.inputs;
    events.push_back({"inputs", m_inputs});
  }
  // While the switcher connects, its layouts are still arriving box by box, and while it is away
  // they are gone: the last told stand until it is connected again.
  const bool connected = now_state.status.value("connection", "") == "connected";
  for (const SuperSourceState &source :
       connected ? now_state.super_sources : std::vector<SuperSourceState>{}) {
    const auto found = m_super_sources.find(source.id);
    if (found == m_super_sources.end()) {
      m_super_sources.emplace(source.id, Told{source, now, false});
      events.push_back(super_source_event(source));
      continue;
    }
    Told &told = found->second;
    if (source == told.source) {
      // Back to what was told before its frame was over: nothing more to tell.
      told.held = false;
      continue;
    }
    if (now - told.at < frame) {
      told.held = true;
      continue;
    }
    told = Told{source, now, false};
    events.push_back(super_source_event(source));
  }
  if (first || now_state.companion != m_companion) {
    m_companion = now_state.companion;
    events.push_back({"companion", m_companion});
  }
  if (first || now_state.presets_revision != m_presets_revision) {
    m_presets_revision = now_state.presets_revision;
    events.push_back(presets_event(m_presets_revision));
  }
  return events;
}

std::vector<LiveEvent> LiveState::everything() const {
  std::vector<LiveEvent> events;
  if (!m_started)
    return events;
  events.push_back({"status", m_status});
  events.push_back({"inputs", m_inputs});
  for (const auto &[id, told] : m_super_sources)
    events.push_back(super_source_event(told.source));
  events.push_back({"companion", m_companion});
  events.push_back(presets_event(m_presets_revision));
  return events;
}

std::optional<LiveState::Clock::time_point> LiveState::next_due() const {
  std::optional<Clock::time_point> due;
  for (const auto &[id, told] : m_super_sources) {
    if (told.held && (!due || told.at + m_frame < *due))
      due = told.at + m_frame;
  }
  return due;
}

} // namespace isoquad::daemon
