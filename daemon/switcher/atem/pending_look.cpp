#include "switcher/atem/pending_look.hpp"

#include "switcher/atem/look_translation.hpp"

#include <algorithm>

namespace isoquad::daemon {
namespace {

template <typename Map, typename Key, typename Value>
void end_if_shown(Map &pending, const Key &key, const Value &reported) {
  const auto found = pending.find(key);
  if (found != pending.end() && found->second.value == reported)
    pending.erase(found);
}

template <typename Map> void mark_acknowledged(Map &pending, std::uint16_t packet_id, atem::Millis now) {
  for (auto &[key, entry] : pending) {
    if (!entry.acknowledged_at && atem::is_covered_by(packet_id, entry.packet_id))
      entry.acknowledged_at = now;
  }
}

template <typename Map> bool forget_unreported(Map &pending, atem::Millis now, atem::Millis timeout) {
  return std::erase_if(pending, [&](const auto &entry) {
           return entry.second.acknowledged_at && now - *entry.second.acknowledged_at >= timeout;
         }) > 0;
}

template <typename Map>
void earliest_acknowledgement(const Map &pending, std::optional<atem::Millis> &earliest) {
  for (const auto &[key, entry] : pending) {
    if (entry.acknowledged_at && (!earliest || *entry.acknowledged_at < *earliest))
      earliest = entry.acknowledged_at;
  }
}

template <typename Map, typename Key, typename Value>
std::optional<Value> shown(const Map &pending, const std::map<Key, Value> &reported, const Key &key) {
  if (const auto found = pending.find(key); found != pending.end())
    return found->second.value;
  if (const auto found = reported.find(key); found != reported.end())
    return found->second;
  return std::nullopt;
}

} // namespace

void PendingLook::sent(const atem::SuperSourceArt &art, std::uint16_t packet_id) {
  m_arts[art.super_source] = {art, packet_id, std::nullopt};
}

void PendingLook::sent(const atem::SuperSourceBorder &border, std::uint16_t packet_id) {
  m_borders[border.super_source] = {border, packet_id, std::nullopt};
}

void PendingLook::sent(const atem::SuperSourceBoxBorder &border, std::uint16_t packet_id) {
  m_box_borders[{border.super_source, border.box}] = {border, packet_id, std::nullopt};
}

void PendingLook::reported(const atem::CommandView &command, atem::ProtocolVersion version) {
  if (command.is("SSrc")) {
    if (const auto properties = atem::decode_properties_state(command.payload, version)) {
      end_if_shown(m_arts, properties->art.super_source, properties->art);
      if (properties->border)
        end_if_shown(m_borders, properties->border->super_source, *properties->border);
    }
  } else if (command.is("SSBd")) {
    if (const auto border = atem::decode_border_state(command.payload))
      end_if_shown(m_borders, border->super_source, *border);
  } else if (command.is("SSSB")) {
    if (const auto border = atem::decode_box_border_state(command.payload))
      end_if_shown(m_box_borders, BoxKey{border->super_source, border->box}, *border);
  }
}

void PendingLook::acknowledged(std::uint16_t packet_id, atem::Millis now) {
  mark_acknowledged(m_arts, packet_id, now);
  mark_acknowledged(m_borders, packet_id, now);
  mark_acknowledged(m_box_borders, packet_id, now);
}

bool PendingLook::expire(atem::Millis now, atem::Millis timeout) {
  const bool arts = forget_unreported(m_arts, now, timeout);
  const bool borders = forget_unreported(m_borders, now, timeout);
  const bool box_borders = forget_unreported(m_box_borders, now, timeout);
  return arts || borders || box_borders;
}

std::optional<atem::Millis> PendingLook::next_expiry(atem::Millis timeout) const {
  std::optional<atem::Millis> earliest;
  earliest_acknowledgement(m_arts, earliest);
  earliest_acknowledgement(m_borders, earliest);
  earliest_acknowledgement(m_box_borders, earliest);
  if (!earliest)
    return std::nullopt;
  return *earliest + timeout;
}

void PendingLook::clear() {
  m_arts.clear();
  m_borders.clear();
  m_box_borders.clear();
}

bool PendingLook::empty() const { return m_arts.empty() && m_borders.empty() && m_box_borders.empty(); }

std::optional<atem::SuperSourceArt> PendingLook::art(const atem::SwitcherState &state,
                                                     std::uint8_t super_source) const {
  return shown(m_arts, state.arts, super_source);
}

std::optional<atem::SuperSourceBorder> PendingLook::border(const atem::SwitcherState &state,
                                                           std::uint8_t super_source) const {
  return shown(m_borders, state.borders, super_source);
}

std::optional<atem::SuperSourceBoxBorder>
PendingLook::box_border(const atem::SwitcherState &state, std::uint8_t super_source, std::uint8_t box) const {
  return shown(m_box_borders, state.box_borders, BoxKey{super_source, box});
}

core::Look PendingLook::look(const atem::SwitcherState &state, std::uint8_t super_source) const {
  core::Look look;
  if (const auto shown_art = art(state, super_source))
    look.art = to_art(*shown_art);
  if (const auto shown_border = border(state, super_source))
    look.border = to_border(*shown_border);
  for (std::uint8_t box = 0; box < core::BOX_COUNT; ++box) {
    if (const auto shown_border = box_border(state, super_source, box))
      look.box_borders[box] = to_box_border(*shown_border);
  }
  return look;
}

} // namespace isoquad::daemon
