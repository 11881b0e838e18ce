#pragma once

// The SuperSource's art and borders on the wire, in the three generations of the protocol:
//  - before 2.28 (firmware 8.0) the art and the one border share a record (SSrc, changed by CSSc)
//    and there is one SuperSource, without an id;
//  - from 2.28 the art (SSrc, CSSc) and the border (SSBd, CSBd) each have their own, with the
//    SuperSource's id;
//  - from 2.32 (firmware 9.6) a switcher may have a border per box instead (SSSB, CSSB), and then
//    reports no SSBd.
// Which kind of border a switcher has is read from what it reports, not guessed from its version:
// several models from 2.28 on report no border at all. Only the documented bytes are read; real
// switchers leave stray bytes in the padding. Values stay the wire's integers (placement and bevel
// included, as the switcher numbers them).

#include "commands.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace isoquad::atem {

// From 2.32 on (firmware 9.6) a switcher may report a border per box.
inline constexpr ProtocolVersion BOX_BORDER_VERSION{2, 32};

struct SuperSourceArt {
  std::uint8_t super_source = 0; // always 0 before 2.28
  std::uint16_t fill_source = 0;
  std::uint16_t key_source = 0;
  std::uint8_t placement = 0; // 0 background, 1 foreground
  bool pre_multiplied = false;
  std::uint16_t clip = 0;
  std::uint16_t gain = 0;
  bool invert_key = false;
  friend bool operator==(const SuperSourceArt &, const SuperSourceArt &) = default;
};

struct SuperSourceBorder {
  std::uint8_t super_source = 0; // always 0 before 2.28
  bool enabled = false;
  std::uint8_t bevel = 0; // 0 none, 1 in and out, 2 in, 3 out
  std::uint16_t outer_width = 0;
  std::uint16_t inner_width = 0;
  std::uint8_t outer_softness = 0;
  std::uint8_t inner_softness = 0;
  std::uint8_t bevel_softness = 0;
  std::uint8_t bevel_position = 0;
  std::uint16_t hue = 0;
  std::uint16_t saturation = 0;
  std::uint16_t luma = 0;
  std::uint16_t light_source_direction = 0;
  std::uint8_t light_source_altitude = 0;
  friend bool operator==(const SuperSourceBorder &, const SuperSourceBorder &) = default;
};

struct SuperSourceBoxBorder {
  std::uint8_t super_source = 0;
  std::uint8_t box = 0;
  bool enabled = false;
  std::uint16_t outer_width_vertical = 0;
  std::uint16_t outer_width_horizontal = 0;
  std::uint16_t inner_width_left = 0;
  std::uint16_t inner_width_right = 0;
  std::uint16_t inner_width_top = 0;
  std::uint16_t inner_width_bottom = 0;
  std::uint16_t hue = 0;
  std::uint16_t saturation = 0;
  std::uint16_t luma = 0;
  friend bool operator==(const SuperSourceBoxBorder &, const SuperSourceBoxBorder &) = default;
};

// SSrc: the art, and before 2.28 the border too.
struct SuperSourceProperties {
  SuperSourceArt art;
  std::optional<SuperSourceBorder> border; // before 2.28 only
  friend bool operator==(const SuperSourceProperties &, const SuperSourceProperties &) = default;
};

// Which fields of the art, the border and a box's border a change sets. The bits are those of the
// commands from 2.28 on; before 2.28 the shared CSSc carries the border's bits seven places up.
enum ArtField : std::uint8_t {
  ART_FILL_SOURCE = 1 << 0,
  ART_KEY_SOURCE = 1 << 1,
  ART_PLACEMENT = 1 << 2,
  ART_PRE_MULTIPLIED = 1 << 3,
  ART_CLIP = 1 << 4,
  ART_GAIN = 1 << 5,
  ART_INVERT_KEY = 1 << 6,
  ART_ALL_FIELDS = (1 << 7) - 1,
};

enum BorderField : std::uint16_t {
  BORDER_ENABLED = 1 << 0,
  BORDER_BEVEL = 1 << 1,
  BORDER_OUTER_WIDTH = 1 << 2,
  BORDER_INNER_WIDTH = 1 << 3,
  BORDER_OUTER_SOFTNESS = 1 << 4,
  BORDER_INNER_SOFTNESS = 1 << 5,
  BORDER_BEVEL_SOFTNESS = 1 << 6,
  BORDER_BEVEL_POSITION = 1 << 7,
  BORDER_HUE = 1 << 8,
  BORDER_SATURATION = 1 << 9,
  BORDER_LUMA = 1 << 10,
  BORDER_LIGHT_SOURCE_DIRECTION = 1 << 11,
  BORDER_LIGHT_SOURCE_ALTITUDE = 1 << 12,
  BORDER_ALL_FIELDS = (1 << 13) - 1,
};

enum BoxBorderField : std::uint16_t {
  BOX_BORDER_ENABLED = 1 << 0,
  BOX_BORDER_OUTER_WIDTH_VERTICAL = 1 << 1,
  BOX_BORDER_OUTER_WIDTH_HORIZONTAL = 1 << 2,
  BOX_BORDER_INNER_WIDTH_LEFT = 1 << 3,
  BOX_BORDER_INNER_WIDTH_RIGHT = 1 << 4,
  BOX_BORDER_INNER_WIDTH_TOP = 1 << 5,
  BOX_BORDER_INNER_WIDTH_BOTTOM = 1 << 6,
  BOX_BORDER_HUE = 1 << 7,
  BOX_BORDER_SATURATION = 1 << 8,
  BOX_BORDER_LUMA = 1 << 9,
  BOX_BORDER_ALL_FIELDS = (1 << 10) - 1,
};

struct ArtChange {
  std::uint8_t mask = 0;
  SuperSourceArt art;
  friend bool operator==(const ArtChange &, const ArtChange &) = default;
};

struct BorderChange {
  std::uint16_t mask = 0;
  SuperSourceBorder border;
  friend bool operator==(const BorderChange &, const BorderChange &) = default;
};

struct BoxBorderChange {
  std::uint16_t mask = 0;
  SuperSourceBoxBorder border;
  friend bool operator==(const BoxBorderChange &, const BoxBorderChange &) = default;
};

// CSSc as a switcher reads it: the art's change, and before 2.28 the border's too (mask 0 from 2.28).
struct PropertiesChange {
  ArtChange art;
  BorderChange border;
  friend bool operator==(const PropertiesChange &, const PropertiesChange &) = default;
};

// The fields of `to` that differ from `from`, as a change (mask 0 when equal).
[[nodiscard]] ArtChange art_change(const SuperSourceArt &from, const SuperSourceArt &to);
[[nodiscard]] BorderChange border_change(const SuperSourceBorder &from, const SuperSourceBorder &to);
[[nodiscard]] BoxBorderChange box_border_change(const SuperSourceBoxBorder &from,
                                                const SuperSourceBoxBorder &to);
// The value with the masked fields of the change applied.
[[nodiscard]] SuperSourceArt apply_change(SuperSourceArt art, const ArtChange &change);
[[nodiscard]] SuperSourceBorder apply_change(SuperSourceBorder border, const BorderChange &change);
[[nodiscard]] SuperSourceBoxBorder apply_change(SuperSourceBoxBorder border, const BoxBorderChange &change);

[[nodiscard]] Result<SuperSourceProperties> decode_properties_state(std::span<const std::uint8_t> payload,
                                                                    ProtocolVersion version);
[[nodiscard]] Result<SuperSourceBorder> decode_border_state(std::span<const std::uint8_t> payload);
[[nodiscard]] Result<SuperSourceBoxBorder> decode_box_border_state(std::span<const std::uint8_t> payload);
[[nodiscard]] Result<PropertiesChange> decode_properties_change(std::span<const std::uint8_t> payload,
                                                                ProtocolVersion version);
[[nodiscard]] Result<BorderChange> decode_border_change(std::span<const std::uint8_t> payload);
[[nodiscard]] Result<BoxBorderChange> decode_box_border_change(std::span<const std::uint8_t> payload);

// SSrc; before 2.28 it carries the border, which must then be given.
[[nodiscard]] std::vector<std::uint8_t> encode_properties_state(const SuperSourceProperties &properties,
                                                                ProtocolVersion version);
// SSBd and SSSB.
[[nodiscard]] std::vector<std::uint8_t> encode_border_state(const SuperSourceBorder &border);
[[nodiscard]] std::vector<std::uint8_t> encode_box_border_state(const SuperSourceBoxBorder &border);

// The commands that set the masked fields of a SuperSource's art and border (either mask may be
// 0): from 2.28 a CSSc for the art and a CSBd for the border, before it one CSSc for both. Nothing
// for masks of 0.
[[nodiscard]] std::vector<std::vector<std::uint8_t>>
encode_look_change(const ArtChange &art, const BorderChange &border, ProtocolVersion version);
// CSSB.
[[nodiscard]] std::vector<std::uint8_t> encode(const BoxBorderChange &change);

} // namespace isoquad::atem
