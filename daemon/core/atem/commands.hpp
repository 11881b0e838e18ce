#pragma once

// The switcher commands Isoquad reads and writes. decode_* take a command's payload (its
// 8-byte header removed); encode returns the whole command, header included. Layouts
// that changed between protocol versions take the version the switcher announced in
// _ver.

#include "packet.hpp"

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace isoquad::atem {

struct ProtocolVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;

  friend auto operator<=>(const ProtocolVersion &, const ProtocolVersion &) = default;
  [[nodiscard]] std::string text() const { return std::to_string(major) + "." + std::to_string(minor); }
};

// From 2.28 on (firmware 8.0) SuperSource commands name which SuperSource they mean.
inline constexpr ProtocolVersion SUPER_SOURCE_ID_VERSION{2, 28};
// From 2.30 on (firmware 8.1.1) the topology counts multiviewers.
inline constexpr ProtocolVersion TOPOLOGY_MULTIVIEWER_VERSION{2, 30};

// _ver
struct VersionCommand {
  ProtocolVersion version;
  friend bool operator==(const VersionCommand &, const VersionCommand &) = default;
};

// _pin
struct ProductIdentifier {
  std::string name;
  std::uint8_t model = 0;
  friend bool operator==(const ProductIdentifier &, const ProductIdentifier &) = default;
};

// _top, read only: the counts of the switcher's parts.
struct Topology {
  std::uint8_t mix_effect_blocks = 0;
  std::uint8_t video_sources = 0;
  std::uint8_t downstream_keyers = 0;
  std::uint8_t auxiliaries = 0;
  std::uint8_t mix_minus_outputs = 0;
  std::uint8_t media_players = 0;
  std::optional<std::uint8_t> multiviewers; // from 2.30
  std::uint8_t serial_ports = 0;
  std::uint8_t hyperdecks = 0;
  std::uint8_t dves = 0;
  std::uint8_t stingers = 0;
  std::uint8_t super_sources = 0;
  std::optional<std::uint8_t> talkback_channels; // from 2.28
  friend bool operator==(const Topology &, const Topology &) = default;
};

// _SSC
struct SuperSourceConfig {
  std::uint8_t super_source = 0;
  std::uint8_t box_count = 0;
  friend bool operator==(const SuperSourceConfig &, const SuperSourceConfig &) = default;
};

// InPr
struct InputProperties {
  std::uint16_t id = 0;
  std::string long_name;  // up to 19 characters on the wire
  std::string short_name; // up to 3
  bool names_default = false;
  std::uint16_t available_external_ports = 0;
  std::uint16_t external_port_type = 0;
  std::uint8_t internal_port_type = 0;
  std::uint8_t source_availability = 0;
  std::uint8_t mix_effect_availability = 0;
  friend bool operator==(const InputProperties &, const InputProperties &) = default;
};

// A SuperSource box in the switcher's units: x ±4800 and y ±2700 (±1600 and ±900 at the
// output's edges), size 70 to 1000 (1000 is the whole output), crops 0 to 18000 (top,
// bottom) and 0 to 32000 (left, right).
struct SuperSourceBox {
  std::uint8_t super_source = 0; // always 0 before 2.28
  std::uint8_t box = 0;
  bool enabled = false;
  std::uint16_t source = 0;
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t size = 0;
  bool cropped = false;
  std::uint16_t crop_top = 0;
  std::uint16_t crop_bottom = 0;
  std::uint16_t crop_left = 0;
  std::uint16_t crop_right = 0;
  friend bool operator==(const SuperSourceBox &, const SuperSourceBox &) = default;
};

// Which fields of a CSBP the switcher applies.
enum BoxField : std::uint16_t {
  BOX_ENABLED = 1 << 0,
  BOX_SOURCE = 1 << 1,
  BOX_X = 1 << 2,
  BOX_Y = 1 << 3,
  BOX_SIZE = 1 << 4,
  BOX_CROPPED = 1 << 5,
  BOX_CROP_TOP = 1 << 6,
  BOX_CROP_BOTTOM = 1 << 7,
  BOX_CROP_LEFT = 1 << 8,
  BOX_CROP_RIGHT = 1 << 9,
  BOX_ALL_FIELDS = (1 << 10) - 1,
};

// SSBP is the switcher's report of a box.
using SuperSourceBoxState = SuperSourceBox;

// CSBP asks the switcher to change the fields named in mask.
struct SuperSourceBoxChange {
  std::uint16_t mask = 0;
  SuperSourceBox box;
  friend bool operator==(const SuperSourceBoxChange &, const SuperSourceBoxChange &) = default;
};

// The fields of `to` that differ from `from`, as a change (mask 0 when equal).
[[nodiscard]] SuperSourceBoxChange box_change(const SuperSourceBox &from, const SuperSourceBox &to);
// `box` with the masked fields of `change` applied.
[[nodiscard]] SuperSourceBox apply_change(SuperSourceBox box, const SuperSourceBoxChange &change);

[[nodiscard]] Result<VersionCommand> decode_version(std::span<const std::uint8_t> payload);
[[nodiscard]] Result<ProductIdentifier> decode_product_identifier(std::span<const std::uint8_t> payload);
[[nodiscard]] Result<Topology> decode_topology(std::span<const std::uint8_t> payload,
                                               ProtocolVersion version);
[[nodiscard]] Result<SuperSourceConfig> decode_super_source_config(std::span<const std::uint8_t> payload,
                                                                   ProtocolVersion version);
[[nodiscard]] Result<InputProperties> decode_input_properties(std::span<const std::uint8_t> payload);
[[nodiscard]] Result<SuperSourceBoxState> decode_box_state(std::span<const std::uint8_t> payload,
                                                           ProtocolVersion version);
[[nodiscard]] Result<SuperSourceBoxChange> decode_box_change(std::span<const std::uint8_t> payload,
                                                             ProtocolVersion version);

[[nodiscard]] std::vector<std::uint8_t> encode(const VersionCommand &command);
[[nodiscard]] std::vector<std::uint8_t> encode(const ProductIdentifier &command);
[[nodiscard]] std::vector<std::uint8_t> encode(const SuperSourceConfig &command, ProtocolVersion version);
[[nodiscard]] std::vector<std::uint8_t> encode(const InputProperties &command);
[[nodiscard]] std::vector<std::uint8_t> encode_box_state(const SuperSourceBoxState &box,
                                                         ProtocolVersion version);
[[nodiscard]] std::vector<std::uint8_t> encode(const SuperSourceBoxChange &change, ProtocolVersion version);
// InCm: the end of the state dump that follows the handshake.
[[nodiscard]] std::vector<std::uint8_t> encode_init_complete();

} // namespace isoquad::atem
