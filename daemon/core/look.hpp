#pragma once

// A SuperSource's look besides its boxes, in the switcher's own integers: its art (a fill and a key
// placed behind the boxes or in front of them) and its borders. A switcher has one border for the
// whole SuperSource, one border per box (the switchers from protocol 2.32 on), or none it reports.
// Pure values; the tables below say each field's name, range and how a recall moves it, so that the
// JSON codec, the validation and the motion read the same facts.

#include "layout.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace isoquad::core {

enum class ArtPlacement {
  Background, // "background": the art behind the boxes
  Foreground, // "foreground": the art over the boxes, keyed
};

enum class Bevel {
  None,  // "none"
  InOut, // "inOut"
  In,    // "in"
  Out,   // "out"
};

struct Art {
  int fill_source = 0;
  int key_source = 0;
  ArtPlacement placement = ArtPlacement::Background;
  bool pre_multiplied = false;
  // Key clip and gain in tenths of a percent.
  int clip = 0;
  int gain = 0;
  bool invert_key = false;

  friend bool operator==(const Art &, const Art &) = default;
};

/// One border around every box of the SuperSource.
struct SuperSourceBorder {
  bool enabled = false;
  Bevel bevel = Bevel::None;
  // Widths in hundredths (1600 is 16.00), softness and bevel position in percent.
  int outer_width = 0;
  int inner_width = 0;
  int outer_softness = 0;
  int inner_softness = 0;
  int bevel_softness = 0;
  int bevel_position = 0;
  // Hue and the light's direction in tenths of a degree, saturation and luma in tenths of a percent.
  int hue = 0;
  int saturation = 0;
  int luma = 0;
  int light_source_direction = 0;
  int light_source_altitude = 0;

  friend bool operator==(const SuperSourceBorder &, const SuperSourceBorder &) = default;
};

/// The border of one box, on the switchers that have one per box. Widths are the wire's 0 to 65535
/// (65535 is the widest): a conversion to hundredths would lose values real switchers hold.
struct BoxBorder {
  bool enabled = false;
  int outer_width_vertical = 0;
  int outer_width_horizontal = 0;
  int inner_width_left = 0;
  int inner_width_right = 0;
  int inner_width_top = 0;
  int inner_width_bottom = 0;
  int hue = 0;
  int saturation = 0;
  int luma = 0;

  friend bool operator==(const BoxBorder &, const BoxBorder &) = default;
};

/// The look of one SuperSource, or what a preset sets of it. A part that is absent is one the
/// switcher does not report (in a state) or one the preset leaves as it is on air (in a preset).
struct Look {
  std::optional<Art> art;
  std::optional<SuperSourceBorder> border;
  std::array<std::optional<BoxBorder>, BOX_COUNT> box_borders{};

  [[nodiscard]] bool has_box_borders() const;
  [[nodiscard]] bool empty() const;
  friend bool operator==(const Look &, const Look &) = default;
};

/// How a recall takes a field from its value on air to the preset's.
enum class FieldMotion {
  // Step by step over the recall, rounded as the boxes are.
  Moves,
  // As Moves, along the shorter way round a circle of 3600 tenths of a degree.
  TurnsRound,
  // At the one moment the motion names for the art (its sources, not its key levels).
  AtArtChange,
};

template <typename Record> struct IntegerField {
  std::string_view name;
  int Record::*member;
  int low;
  int high;
  FieldMotion motion;
};

template <typename Record> struct SwitchField {
  std::string_view name;
  bool Record::*member;
};

inline constexpr int MAX_INPUT_ID = 65535;
inline constexpr int FULL_TURN = 3600;

// The ranges are the switcher's (testdata/look-ranges.json holds the same table for the page).
inline constexpr std::array<IntegerField<Art>, 4> ART_INTEGERS{{
    {"fillSource", &Art::fill_source, 0, MAX_INPUT_ID, FieldMotion::AtArtChange},
    {"keySource", &Art::key_source, 0, MAX_INPUT_ID, FieldMotion::AtArtChange},
    {"clip", &Art::clip, 0, 1000, FieldMotion::Moves},
    {"gain", &Art::gain, 0, 1000, FieldMotion::Moves},
}};
inline constexpr std::array<SwitchField<Art>, 2> ART_SWITCHES{{
    {"preMultiplied", &Art::pre_multiplied},
    {"invertKey", &Art::invert_key},
}};

inline constexpr std::array<IntegerField<SuperSourceBorder>, 11> BORDER_INTEGERS{{
    {"outerWidth", &SuperSourceBorder::outer_width, 0, 1600, FieldMotion::Moves},
    {"innerWidth", &SuperSourceBorder::inner_width, 0, 1600, FieldMotion::Moves},
    {"outerSoftness", &SuperSourceBorder::outer_softness, 0, 100, FieldMotion::Moves},
    {"innerSoftness", &SuperSourceBorder::inner_softness, 0, 100, FieldMotion::Moves},
    {"bevelSoftness", &SuperSourceBorder::bevel_softness, 0, 100, FieldMotion::Moves},
    {"bevelPosition", &SuperSourceBorder::bevel_position, 0, 100, FieldMotion::Moves},
    {"hue", &SuperSourceBorder::hue, 0, FULL_TURN - 1, FieldMotion::TurnsRound},
    {"saturation", &SuperSourceBorder::saturation, 0, 1000, FieldMotion::Moves},
    {"luma", &SuperSourceBorder::luma, 0, 1000, FieldMotion::Moves},
    {"lightSourceDirection", &SuperSourceBorder::light_source_direction, 0, FULL_TURN - 1,
     FieldMotion::TurnsRound},
    {"lightSourceAltitude", &SuperSourceBorder::light_source_altitude, 0, 100, FieldMotion::Moves},
}};

inline constexpr std::array<IntegerField<BoxBorder>, 9> BOX_BORDER_INTEGERS{{
    {"outerWidthVertical", &BoxBorder::outer_width_vertical, 0, 65535, FieldMotion::Moves},
    {"outerWidthHorizontal", &BoxBorder::outer_width_horizontal, 0, 65535, FieldMotion::Moves},
    {"innerWidthLeft", &BoxBorder::inner_width_left, 0, 65535, FieldMotion::Moves},
    {"innerWidthRight", &BoxBorder::inner_width_right, 0, 65535, FieldMotion::Moves},
    {"innerWidthTop", &BoxBorder::inner_width_top, 0, 65535, FieldMotion::Moves},
    {"innerWidthBottom", &BoxBorder::inner_width_bottom, 0, 65535, FieldMotion::Moves},
    {"hue", &BoxBorder::hue, 0, FULL_TURN - 1, FieldMotion::TurnsRound},
    {"saturation", &BoxBorder::saturation, 0, 1000, FieldMotion::Moves},
    {"luma", &BoxBorder::luma, 0, 1000, FieldMotion::Moves},
}};

[[nodiscard]] std::optional<ArtPlacement> parse_art_placement(std::string_view text);
[[nodiscard]] std::string_view to_text(ArtPlacement placement);
[[nodiscard]] std::optional<Bevel> parse_bevel(std::string_view text);
[[nodiscard]] std::string_view to_text(Bevel bevel);

/// The look a SuperSource shows once `wanted` is recalled on it from `on_air`: each part the switcher has
/// takes the value `wanted` sets, or keeps its own where `wanted` leaves it out. A part `wanted` sets
/// and the switcher lacks (a border on a model without one) is passed over.
[[nodiscard]] Look look_after(const Look &on_air, const Look &wanted);

/// Whether every integer of the record lies within its range.
[[nodiscard]] bool within_limits(const Art &art);
[[nodiscard]] bool within_limits(const SuperSourceBorder &border);
[[nodiscard]] bool within_limits(const BoxBorder &border);

} // namespace isoquad::core
