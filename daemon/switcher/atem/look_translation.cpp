#include "switcher/atem/look_translation.hpp"

#include <string>

namespace isoquad::daemon {
namespace {

constexpr std::uint8_t FOREGROUND = 1;

// The switcher numbers the bevels none, in and out, in, out; a number past them reads as none.
core::Bevel to_bevel(std::uint8_t bevel) {
  switch (bevel) {
  case 1:
    return core::Bevel::InOut;
  case 2:
    return core::Bevel::In;
  case 3:
    return core::Bevel::Out;
  default:
    return core::Bevel::None;
  }
}

std::uint8_t to_wire(core::Bevel bevel) {
  switch (bevel) {
  case core::Bevel::None:
    return 0;
  case core::Bevel::InOut:
    return 1;
  case core::Bevel::In:
    return 2;
  case core::Bevel::Out:
    return 3;
  }
  return 0;
}

Error out_of_range(const std::string &what) { return Error{what + " has a value the switcher cannot take"}; }

std::string super_source_name(std::uint8_t super_source) {
  return "SuperSource " + std::to_string(super_source);
}

} // namespace

core::Art to_art(const atem::SuperSourceArt &art) {
  return core::Art{art.fill_source,
                   art.key_source,
                   art.placement == FOREGROUND ? core::ArtPlacement::Foreground
                                               : core::ArtPlacement::Background,
                   art.pre_multiplied,
                   art.clip,
                   art.gain,
                   art.invert_key};
}

core::SuperSourceBorder to_border(const atem::SuperSourceBorder &border) {
  return core::SuperSourceBorder{border.enabled,
                                 to_bevel(border.bevel),
                                 border.outer_width,
                                 border.inner_width,
                                 border.outer_softness,
                                 border.inner_softness,
                                 border.bevel_softness,
                                 border.bevel_position,
                                 border.hue,
                                 border.saturation,
                                 border.luma,
                                 border.light_source_direction,
                                 border.light_source_altitude};
}

core::BoxBorder to_box_border(const atem::SuperSourceBoxBorder &border) {
  return core::BoxBorder{border.enabled,
                         border.outer_width_vertical,
                         border.outer_width_horizontal,
                         border.inner_width_left,
                         border.inner_width_right,
                         border.inner_width_top,
                         border.inner_width_bottom,
                         border.hue,
                         border.saturation,
                         border.luma};
}

core::Look to_look(const atem::SwitcherState &state, std::uint8_t super_source) {
  core::Look look;
  if (const auto art = state.arts.find(super_source); art != state.arts.end())
    look.art = to_art(art->second);
  if (const auto border = state.borders.find(super_source); border != state.borders.end())
    look.border = to_border(border->second);
  for (std::uint8_t box = 0; box < core::BOX_COUNT; ++box) {
    if (const auto border = state.box_borders.find({super_source, box}); border != state.box_borders.end())
      look.box_borders[box] = to_box_border(border->second);
  }
  return look;
}

Result<atem::SuperSourceArt> to_wire(const core::Art &art, std::uint8_t super_source) {
  if (!core::within_limits(art))
    return out_of_range("the art of " + super_source_name(super_source));
  return atem::SuperSourceArt{
      super_source,
      static_cast<std::uint16_t>(art.fill_source),
      static_cast<std::uint16_t>(art.key_source),
      static_cast<std::uint8_t>(art.placement == core::ArtPlacement::Foreground ? 1 : 0),
      art.pre_multiplied,
      static_cast<std::uint16_t>(art.clip),
      static_cast<std::uint16_t>(art.gain),
      art.invert_key};
}

Result<atem::SuperSourceBorder> to_wire(const core::SuperSourceBorder &border, std::uint8_t super_source) {
  if (!core::within_limits(border))
    return out_of_range("the border of " + super_source_name(super_source));
  return atem::SuperSourceBorder{super_source,
                                 border.enabled,
                                 to_wire(border.bevel),
                                 static_cast<std::uint16_t>(border.outer_width),
                                 static_cast<std::uint16_t>(border.inner_width),
                                 static_cast<std::uint8_t>(border.outer_softness),
                                 static_cast<std::uint8_t>(border.inner_softness),
                                 static_cast<std::uint8_t>(border.bevel_softness),
                                 static_cast<std::uint8_t>(border.bevel_position),
                                 static_cast<std::uint16_t>(border.hue),
                                 static_cast<std::uint16_t>(border.saturation),
                                 static_cast<std::uint16_t>(border.luma),
                                 static_cast<std::uint16_t>(border.light_source_direction),
                                 static_cast<std::uint8_t>(border.light_source_altitude)};
}

Result<atem::SuperSourceBoxBorder> to_wire(const core::BoxBorder &border, std::uint8_t super_source,
                                           std::uint8_t box) {
  if (!core::within_limits(border))
    return out_of_range("the border of box " + std::to_string(box + 1) + " of " +
                        super_source_name(super_source));
  return atem::SuperSourceBoxBorder{super_source,
                                    box,
                                    border.enabled,
                                    static_cast<std::uint16_t>(border.outer_width_vertical),
                                    static_cast<std::uint16_t>(border.outer_width_horizontal),
                                    static_cast<std::uint16_t>(border.inner_width_left),
                                    static_cast<std::uint16_t>(border.inner_width_right),
                                    static_cast<std::uint16_t>(border.inner_width_top),
                                    static_cast<std::uint16_t>(border.inner_width_bottom),
                                    static_cast<std::uint16_t>(border.hue),
                                    static_cast<std::uint16_t>(border.saturation),
                                    static_cast<std::uint16_t>(border.luma)};
}

} // namespace isoquad::daemon
