#include "core/look.hpp"

#include <algorithm>
#include <utility>

namespace isoquad::core {
namespace {

constexpr std::array<std::pair<ArtPlacement, std::string_view>, 2> PLACEMENT_TEXTS{{
    {ArtPlacement::Background, "background"},
    {ArtPlacement::Foreground, "foreground"},
}};

constexpr std::array<std::pair<Bevel, std::string_view>, 4> BEVEL_TEXTS{{
    {Bevel::None, "none"},
    {Bevel::InOut, "inOut"},
    {Bevel::In, "in"},
    {Bevel::Out, "out"},
}};

template <typename Enum, std::size_t N>
std::optional<Enum> find_value(const std::array<std::pair<Enum, std::string_view>, N> &table,
                               std::string_view text) {
  for (const auto &[value, name] : table) {
    if (name == text)
      return value;
  }
  return std::nullopt;
}

template <typename Enum, std::size_t N>
std::string_view find_text(const std::array<std::pair<Enum, std::string_view>, N> &table, Enum value) {
  for (const auto &[candidate, name] : table) {
    if (candidate == value)
      return name;
  }
  return {};
}

template <typename Record, std::size_t N>
bool all_within(const Record &record, const std::array<IntegerField<Record>, N> &fields) {
  return std::all_of(fields.begin(), fields.end(), [&record](const IntegerField<Record> &field) {
    const int value = record.*field.member;
    return value >= field.low && value <= field.high;
  });
}

} // namespace

bool Look::has_box_borders() const {
  return std::any_of(box_borders.begin(), box_borders.end(),
                     [](const std::optional<BoxBorder> &box_border) { return box_border.has_value(); });
}

bool Look::empty() const { return !art && !border && !has_box_borders(); }

Look look_after(const Look &on_air, const Look &wanted) {
  const auto take = [](const auto &shown, const auto &asked) { return shown && asked ? asked : shown; };
  Look after;
  after.art = take(on_air.art, wanted.art);
  after.border = take(on_air.border, wanted.border);
  for (std::size_t index = 0; index < BOX_COUNT; ++index)
    after.box_borders[index] = take(on_air.box_borders[index], wanted.box_borders[index]);
  return after;
}

std::optional<ArtPlacement> parse_art_placement(std::string_view text) {
  return find_value(PLACEMENT_TEXTS, text);
}

std::string_view to_text(ArtPlacement placement) { return find_text(PLACEMENT_TEXTS, placement); }

std::optional<Bevel> parse_bevel(std::string_view text) { return find_value(BEVEL_TEXTS, text); }

std::string_view to_text(Bevel bevel) { return find_text(BEVEL_TEXTS, bevel); }

bool within_limits(const Art &art) { return all_within(art, ART_INTEGERS); }

bool within_limits(const SuperSourceBorder &border) { return all_within(border, BORDER_INTEGERS); }

bool within_limits(const BoxBorder &border) { return all_within(border, BOX_BORDER_INTEGERS); }

} // namespace isoquad::core
