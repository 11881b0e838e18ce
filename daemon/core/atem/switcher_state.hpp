#pragma once

// What Isoquad knows of a switcher, built up from the commands it sends: the state dump
// after the handshake and every update after it.

#include "commands.hpp"
#include "look_commands.hpp"
#include "packet.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace isoquad::atem {

struct SwitcherState {
  std::optional<ProtocolVersion> version;
  std::optional<ProductIdentifier> product;
  std::optional<Topology> topology;
  std::vector<SuperSourceConfig> super_source_configs;
  // Keyed by input id, so the list comes out in the switcher's order.
  std::map<std::uint16_t, InputProperties> inputs;
  // Keyed by (SuperSource, box).
  std::map<std::pair<std::uint8_t, std::uint8_t>, SuperSourceBoxState> boxes;
  // The art, the border of the whole SuperSource and the boxes' borders, as far as the switcher
  // reports them: keyed by SuperSource, and by (SuperSource, box) for the boxes' borders.
  std::map<std::uint8_t, SuperSourceArt> arts;
  std::map<std::uint8_t, SuperSourceBorder> borders;
  std::map<std::pair<std::uint8_t, std::uint8_t>, SuperSourceBoxBorder> box_borders;
  // InCm arrived: the state dump is over.
  bool initialised = false;
};

// Applies one command. Commands Isoquad does not use are skipped; a command it uses whose
// bytes do not fit its layout is an error, and so is a versioned layout before _ver.
[[nodiscard]] Status apply_command(SwitcherState &state, const CommandView &command);

// Applies every command of a packet payload, stopping at the first error.
[[nodiscard]] Status apply_payload(SwitcherState &state, std::span<const std::uint8_t> payload);

} // namespace isoquad::atem
