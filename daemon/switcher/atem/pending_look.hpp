#pragma once

// The parts of SuperSources' looks (art, border, boxes' borders) sent to the switcher and not yet
// reported back: what the backend's readers see meanwhile, as for boxes. Reports of earlier frames
// may still arrive after a packet is acknowledged (they are resent after a loss), so only a report
// of the very value sent ends it, or, for a switcher that adjusted the value, some time after the
// acknowledgement. Pure; the backend holds it under its lock.

#include "core/atem/look_commands.hpp"
#include "core/atem/session.hpp"
#include "core/atem/switcher_state.hpp"
#include "core/look.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

namespace isoquad::daemon {

class PendingLook {
public:
  void sent(const atem::SuperSourceArt &art, std::uint16_t packet_id);
  void sent(const atem::SuperSourceBorder &border, std::uint16_t packet_id);
  void sent(const atem::SuperSourceBoxBorder &border, std::uint16_t packet_id);
  /// The switcher's report ends what it reports on, when it is the value sent.
  void reported(const atem::CommandView &command, atem::ProtocolVersion version);
  void acknowledged(std::uint16_t packet_id, atem::Millis now);
  /// Forgets what was acknowledged `timeout` ago and never reported; true when anything was.
  [[nodiscard]] bool expire(atem::Millis now, atem::Millis timeout);
  /// When expire() will next forget something, if anything is acknowledged and unreported.
  [[nodiscard]] std::optional<atem::Millis> next_expiry(atem::Millis timeout) const;
  void clear();
  [[nodiscard]] bool empty() const;

  /// As the readers see them: what was sent over what was reported; nothing where neither is known.
  [[nodiscard]] std::optional<atem::SuperSourceArt> art(const atem::SwitcherState &state,
                                                        std::uint8_t super_source) const;
  [[nodiscard]] std::optional<atem::SuperSourceBorder> border(const atem::SwitcherState &state,
                                                              std::uint8_t super_source) const;
  [[nodiscard]] std::optional<atem::SuperSourceBoxBorder>
  box_border(const atem::SwitcherState &state, std::uint8_t super_source, std::uint8_t box) const;
  [[nodiscard]] core::Look look(const atem::SwitcherState &state, std::uint8_t super_source) const;

private:
  template <typename Value> struct Pending {
    Value value;
    std::uint16_t packet_id = 0;
    std::optional<atem::Millis> acknowledged_at;
  };
  using BoxKey = std::pair<std::uint8_t, std::uint8_t>;

  std::map<std::uint8_t, Pending<atem::SuperSourceArt>> m_arts;
  std::map<std::uint8_t, Pending<atem::SuperSourceBorder>> m_borders;
  std::map<BoxKey, Pending<atem::SuperSourceBoxBorder>> m_box_borders;
};

} // namespace isoquad::daemon
