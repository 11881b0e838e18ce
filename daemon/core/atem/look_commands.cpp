/*
 * Translates a SuperSource's art and borders between structs and command payloads, and works out
 * which fields differ between two values. A change pairs a field mask with a complete target
 * record: the each_field tables tie mask bits to members, and both the comparison and the
 * application walk them. Decoders check the payload size first, pick the layout from the protocol
 * version where it matters, then hand a start offset to a shared read helper; encoders zero-fill a
 * payload, fill it with the matching write helper and wrap it with encode_command. Nothing is kept
 * between calls, so the version has to be passed in each time.
 */
#include "look_commands.hpp"

#include "bytes.hpp"

namespace isoquad::atem {

namespace {

// These sizes are minimums when decoding and exact when encoding, and they include trailing
// padding. The shared SSrc, for example, has art in bytes 0 to 10 and the border in bytes 11 to
// 30, which leaves byte 31 unused.
constexpr std::size_t PROPERTIES_STATE_SIZE_BEFORE_ID = 32;
constexpr std::size_t PROPERTIES_STATE_SIZE = 16;
constexpr std::size_t BORDER_STATE_SIZE = 24;
constexpr std::size_t BOX_BORDER_STATE_SIZE = 24;
// The mask takes four bytes here, so art starts at 4 and the border at 15, ending at 34; byte 35
// is padding.
constexpr std::size_t PROPERTIES_CHANGE_SIZE_BEFORE_ID = 36;
constexpr std::size_t PROPERTIES_CHANGE_SIZE = 16;
constexpr std::size_t BORDER_CHANGE_SIZE = 24;
// No slack at the end: the border starts at 4 and its last 16-bit field fills bytes 22 and 23.
constexpr std::size_t BOX_BORDER_CHANGE_SIZE = 24;
// Before 2.28 the border's bits follow the art's in the shared CSSc mask.
constexpr unsigned SHARED_BORDER_SHIFT = 7;

// Decides between the two layouts of SSrc and CSSc. Encoders and decoders must both ask here,
// because the same field sits at different offsets on either side of the boundary.
bool has_super_source_id(ProtocolVersion version) { return version >= SUPER_SOURCE_ID_VERSION; }

// Each field with its mask bit, so that a change and its application name every field once.
template <typename Visit> void each_field(const SuperSourceArt *, Visit visit) {
  // The pointer parameter only selects the overload and is never dereferenced. The ids are left
  // out on purpose of the table: they say which SuperSource is meant and have no mask bit. A new
  // field needs a line here, or differing would miss it and applied would never copy it.
  visit(ART_FILL_SOURCE, &SuperSourceArt::fill_source);
  visit(ART_KEY_SOURCE, &SuperSourceArt::key_source);
  visit(ART_PLACEMENT, &SuperSourceArt::placement);
  visit(ART_PRE_MULTIPLIED, &SuperSourceArt::pre_multiplied);
  visit(ART_CLIP, &SuperSourceArt::clip);
  visit(ART_GAIN, &SuperSourceArt::gain);
  visit(ART_INVERT_KEY, &SuperSourceArt::invert_key);
}

template <typename Visit> void each_field(const SuperSourceBorder *, Visit visit) {
  // Bit and member must be paired correctly here, because nothing else links them: a swapped pair
  // would mark one field in the mask and compare or copy another.
  visit(BORDER_ENABLED, &SuperSourceBorder::enabled);
  visit(BORDER_BEVEL, &SuperSourceBorder::bevel);
  visit(BORDER_OUTER_WIDTH, &SuperSourceBorder::outer_width);
  visit(BORDER_INNER_WIDTH, &SuperSourceBorder::inner_width);
  visit(BORDER_OUTER_SOFTNESS, &SuperSourceBorder::outer_softness);
  visit(BORDER_INNER_SOFTNESS, &SuperSourceBorder::inner_softness);
  visit(BORDER_BEVEL_SOFTNESS, &SuperSourceBorder::bevel_softness);
  visit(BORDER_BEVEL_POSITION, &SuperSourceBorder::bevel_position);
  visit(BORDER_HUE, &SuperSourceBorder::hue);
  visit(BORDER_SATURATION, &SuperSourceBorder::saturation);
  visit(BORDER_LUMA, &SuperSourceBorder::luma);
  visit(BORDER_LIGHT_SOURCE_DIRECTION, &SuperSourceBorder::light_source_direction);
  visit(BORDER_LIGHT_SOURCE_ALTITUDE, &SuperSourceBorder::light_source_altitude);
}

template <typename Visit> void each_field(const SuperSourceBoxBorder *, Visit visit) {
  // Both super_source and box are absent, so two borders that differ only in the box they belong
  // to give a mask of 0.
  visit(BOX_BORDER_ENABLED, &SuperSourceBoxBorder::enabled);
  visit(BOX_BORDER_OUTER_WIDTH_VERTICAL, &SuperSourceBoxBorder::outer_width_vertical);
  visit(BOX_BORDER_OUTER_WIDTH_HORIZONTAL, &SuperSourceBoxBorder::outer_width_horizontal);
  visit(BOX_BORDER_INNER_WIDTH_LEFT, &SuperSourceBoxBorder::inner_width_left);
  visit(BOX_BORDER_INNER_WIDTH_RIGHT, &SuperSourceBoxBorder::inner_width_right);
  visit(BOX_BORDER_INNER_WIDTH_TOP, &SuperSourceBoxBorder::inner_width_top);
  visit(BOX_BORDER_INNER_WIDTH_BOTTOM, &SuperSourceBoxBorder::inner_width_bottom);
  visit(BOX_BORDER_HUE, &SuperSourceBoxBorder::hue);
  visit(BOX_BORDER_SATURATION, &SuperSourceBoxBorder::saturation);
  visit(BOX_BORDER_LUMA, &SuperSourceBoxBorder::luma);
}

// Builds the mask by comparing member by member. If only the art's clip goes from 500 to 700, the
// one bit set is ART_CLIP, so the mask is 0x10. The visitor is a generic lambda because the member
// pointers have different types (bool, 8-bit and 16-bit).
template <typename Mask, typename Record> Mask differing(const Record &from, const Record &to) {
  Mask mask = 0;
  each_field(&from, [&](auto bit, auto member) {
    // The OR is computed as an int, hence the cast back to the narrower mask type.
    if (from.*member != to.*member)
      mask = static_cast<Mask>(mask | bit);
  });
  return mask;
}

// Takes the record by value and overwrites just the masked members, so the ids and unmasked fields
// stay those of the record passed in, whatever the change holds for them.
template <typename Record, typename Mask> Record applied(Record record, Mask mask, const Record &to) {
  each_field(&record, [&](auto bit, auto member) {
    if ((mask & bit) != 0)
      record.*member = to.*member;
  });
  return record;
}

// Gives the decoders one wording for a short payload, naming the command with the actual and the
// required size.
Error too_short(const char *name, std::size_t size, std::size_t expected) {
  return Error{std::string("ATEM command ") + name + " has " + std::to_string(size) +
               " payload bytes, fewer than the " + std::to_string(expected) + " it needs"};
}

// The art's fields share one layout in every SSrc and CSSc, only shifted.
void read_art(std::span<const std::uint8_t> payload, std::size_t at, SuperSourceArt &art) {
  // Touches bytes at to at + 10, so the caller must have checked the size for its own offset.
  // Callers pass 0, 2 or 4, which puts the 16-bit fields on even payload offsets.
  art.fill_source = bytes::read_u16(payload, at);
  art.key_source = bytes::read_u16(payload, at + 2);
  art.placement = payload[at + 4];
  // Any nonzero byte counts as true; write_art puts out 1, so a flag received as 5 is sent on as
  // 1.
  art.pre_multiplied = payload[at + 5] != 0;
  art.clip = bytes::read_u16(payload, at + 6);
  art.gain = bytes::read_u16(payload, at + 8);
  art.invert_key = payload[at + 10] != 0;
}

// Mirrors read_art offset for offset; the two must be changed together. The super_source id is the
// caller's job, since its place differs by command and the oldest layout has none.
void write_art(std::vector<std::uint8_t> &payload, std::size_t at, const SuperSourceArt &art) {
  bytes::write_u16(payload, at, art.fill_source);
  bytes::write_u16(payload, at + 2, art.key_source);
  payload[at + 4] = art.placement;
  payload[at + 5] = art.pre_multiplied ? 1 : 0;
  bytes::write_u16(payload, at + 6, art.clip);
  bytes::write_u16(payload, at + 8, art.gain);
  payload[at + 10] = art.invert_key ? 1 : 0;
}

// The border's fields from `enabled` on share one layout in SSrc before 2.28, SSBd, CSSc before
// 2.28 and CSBd, only shifted; a padding byte follows the bevel.
void read_border(std::span<const std::uint8_t> payload, std::size_t at, SuperSourceBorder &border) {
  // Covers bytes at to at + 19. The byte at + 2 is skipped; with the odd starts used by the
  // callers (1, 3, 11 and 15) that brings the 16-bit fields to even payload offsets, such as
  // outer_width at 4 in SSBd.
  border.enabled = payload[at] != 0;
  border.bevel = payload[at + 1];
  border.outer_width = bytes::read_u16(payload, at + 3);
  border.inner_width = bytes::read_u16(payload, at + 5);
  border.outer_softness = payload[at + 7];
  border.inner_softness = payload[at + 8];
  border.bevel_softness = payload[at + 9];
  border.bevel_position = payload[at + 10];
  border.hue = bytes::read_u16(payload, at + 11);
  border.saturation = bytes::read_u16(payload, at + 13);
  border.luma = bytes::read_u16(payload, at + 15);
  border.light_source_direction = bytes::read_u16(payload, at + 17);
  border.light_source_altitude = payload[at + 19];
}

// Leaves the byte at + 2 alone, so the payload must arrive zero-filled for the padding to go out
// as 0.
void write_border(std::vector<std::uint8_t> &payload, std::size_t at, const SuperSourceBorder &border) {
  payload[at] = border.enabled ? 1 : 0;
  payload[at + 1] = border.bevel;
  bytes::write_u16(payload, at + 3, border.outer_width);
  bytes::write_u16(payload, at + 5, border.inner_width);
  payload[at + 7] = border.outer_softness;
  payload[at + 8] = border.inner_softness;
  payload[at + 9] = border.bevel_softness;
  payload[at + 10] = border.bevel_position;
  bytes::write_u16(payload, at + 11, border.hue);
  bytes::write_u16(payload, at + 13, border.saturation);
  bytes::write_u16(payload, at + 15, border.luma);
  bytes::write_u16(payload, at + 17, border.light_source_direction);
  payload[at + 19] = border.light_source_altitude;
}

// A box's border from `enabled` on, in SSSB and CSSB alike; a padding byte follows `enabled`.
void read_box_border(std::span<const std::uint8_t> payload, std::size_t at, SuperSourceBoxBorder &border) {
  // Covers bytes at to at + 19, with at + 1 skipped as padding. The super_source and box ids come
  // before this block and are read by the caller.
  border.enabled = payload[at] != 0;
  border.outer_width_vertical = bytes::read_u16(payload, at + 2);
  border.outer_width_horizontal = bytes::read_u16(payload, at + 4);
  border.inner_width_left = bytes::read_u16(payload, at + 6);
  border.inner_width_right = bytes::read_u16(payload, at + 8);
  border.inner_width_top = bytes::read_u16(payload, at + 10);
  border.inner_width_bottom = bytes::read_u16(payload, at + 12);
  border.hue = bytes::read_u16(payload, at + 14);
  border.saturation = bytes::read_u16(payload, at + 16);
  border.luma = bytes::read_u16(payload, at + 18);
}

// Counterpart of read_box_border with the same offsets; the padding at + 1 keeps the zero from the
// payload's creation.
void write_box_border(std::vector<std::uint8_t> &payload, std::size_t at,
                      const SuperSourceBoxBorder &border) {
  payload[at] = border.enabled ? 1 : 0;
  bytes::write_u16(payload, at + 2, border.outer_width_vertical);
  bytes::write_u16(payload, at + 4, border.outer_width_horizontal);
  bytes::write_u16(payload, at + 6, border.inner_width_left);
  bytes::write_u16(payload, at + 8, border.inner_width_right);
  bytes::write_u16(payload, at + 10, border.inner_width_top);
  bytes::write_u16(payload, at + 12, border.inner_width_bottom);
  bytes::write_u16(payload, at + 14, border.hue);
  bytes::write_u16(payload, at + 16, border.saturation);
  bytes::write_u16(payload, at + 18, border.luma);
}

} // namespace

// Carries the whole of the target, not just the differing fields, so its super_source is the one
// the change addresses. Applying the result to the starting value gives the target back when both
// have the same id.
ArtChange art_change(const SuperSourceArt &from, const SuperSourceArt &to) {
  return ArtChange{differing<std::uint8_t>(from, to), to};
}

BorderChange border_change(const SuperSourceBorder &from, const SuperSourceBorder &to) {
  return BorderChange{differing<std::uint16_t>(from, to), to};
}

BoxBorderChange box_border_change(const SuperSourceBoxBorder &from, const SuperSourceBoxBorder &to) {
  return BoxBorderChange{differing<std::uint16_t>(from, to), to};
}

// The id in the result is that of the art passed in; change.art.super_source is not looked at, so
// matching a change to its SuperSource is up to the caller.
SuperSourceArt apply_change(SuperSourceArt art, const ArtChange &change) {
  return applied(art, change.mask, change.art);
}

SuperSourceBorder apply_change(SuperSourceBorder border, const BorderChange &change) {
  return applied(border, change.mask, change.border);
}

SuperSourceBoxBorder apply_change(SuperSourceBoxBorder border, const BoxBorderChange &change) {
  return applied(border, change.mask, change.border);
}

Result<SuperSourceProperties> decode_properties_state(std::span<const std::uint8_t> payload,
                                                      ProtocolVersion version) {
  SuperSourceProperties properties;
  if (has_super_source_id(version)) {
    // The check has to precede the indexing below, as a span's operator[] is not bounds-checked.
    // Longer payloads are accepted and their extra bytes ignored.
    if (payload.size() < PROPERTIES_STATE_SIZE)
      return too_short("SSrc", payload.size(), PROPERTIES_STATE_SIZE);
    properties.art.super_source = payload[0];
    read_art(payload, 2, properties.art);
    // The border stays empty here, which tells the caller that this SSrc said nothing about one.
    return properties;
  }
  if (payload.size() < PROPERTIES_STATE_SIZE_BEFORE_ID)
    return too_short("SSrc", payload.size(), PROPERTIES_STATE_SIZE_BEFORE_ID);
  read_art(payload, 0, properties.art);
  // The optional must hold a value before read_border can fill it through a reference. Both
  // super_source ids keep their default of 0, as this layout has no id.
  properties.border.emplace();
  read_border(payload, 11, *properties.border);
  return properties;
}

Result<SuperSourceBorder> decode_border_state(std::span<const std::uint8_t> payload) {
  if (payload.size() < BORDER_STATE_SIZE)
    return too_short("SSBd", payload.size(), BORDER_STATE_SIZE);
  SuperSourceBorder border;
  // The id comes first in a state command, but after the mask in a change command, where it is
  // byte 2.
  border.super_source = payload[0];
  read_border(payload, 1, border);
  return border;
}

Result<SuperSourceBoxBorder> decode_box_border_state(std::span<const std::uint8_t> payload) {
  if (payload.size() < BOX_BORDER_STATE_SIZE)
    return too_short("SSSB", payload.size(), BOX_BORDER_STATE_SIZE);
  SuperSourceBoxBorder border;
  border.super_source = payload[0];
  border.box = payload[1];
  read_box_border(payload, 2, border);
  return border;
}

Result<PropertiesChange> decode_properties_change(std::span<const std::uint8_t> payload,
                                                  ProtocolVersion version) {
  // Both masks start at 0, so a part that the payload does not carry stays a change that sets
  // nothing.
  PropertiesChange change;
  if (has_super_source_id(version)) {
    if (payload.size() < PROPERTIES_CHANGE_SIZE)
      return too_short("CSSc", payload.size(), PROPERTIES_CHANGE_SIZE);
    // Drops the one bit that stands for no art field, so a stray bit 7 does not reach the mask.
    change.art.mask = static_cast<std::uint8_t>(payload[0] & ART_ALL_FIELDS);
    change.art.art.super_source = payload[1];
    read_art(payload, 2, change.art.art);
    return change;
  }
  if (payload.size() < PROPERTIES_CHANGE_SIZE_BEFORE_ID)
    return too_short("CSSc", payload.size(), PROPERTIES_CHANGE_SIZE_BEFORE_ID);
  // One 32-bit mask serves both parts: bits 0 to 6 are the art's and bits 7 to 19 the border's. A
  // mask of 0x00020010 gives 0x10 for the art (clip) and 0x20010 >> 7 = 0x400 for the border
  // (luma).
  const std::uint32_t mask = bytes::read_u32(payload, 0);
  change.art.mask = static_cast<std::uint8_t>(mask & ART_ALL_FIELDS);
  change.border.mask = static_cast<std::uint16_t>((mask >> SHARED_BORDER_SHIFT) & BORDER_ALL_FIELDS);
  read_art(payload, 4, change.art.art);
  read_border(payload, 15, change.border.border);
  return change;
}

Result<BorderChange> decode_border_change(std::span<const std::uint8_t> payload) {
  if (payload.size() < BORDER_CHANGE_SIZE)
    return too_short("CSBd", payload.size(), BORDER_CHANGE_SIZE);
  BorderChange change;
  // Keeps the 13 known bits. All fields are read whatever the mask says, so a field whose bit is
  // clear may hold anything and should be taken only through apply_change.
  change.mask = static_cast<std::uint16_t>(bytes::read_u16(payload, 0) & BORDER_ALL_FIELDS);
  change.border.super_source = payload[2];
  read_border(payload, 3, change.border);
  return change;
}

Result<BoxBorderChange> decode_box_border_change(std::span<const std::uint8_t> payload) {
  if (payload.size() < BOX_BORDER_CHANGE_SIZE)
    return too_short("CSSB", payload.size(), BOX_BORDER_CHANGE_SIZE);
  BoxBorderChange change;
  // Keeps the ten known bits; the box's number in byte 3 is passed on as received, without a range
  // check.
  change.mask = static_cast<std::uint16_t>(bytes::read_u16(payload, 0) & BOX_BORDER_ALL_FIELDS);
  change.border.super_source = payload[2];
  change.border.box = payload[3];
  read_box_border(payload, 4, change.border);
  return change;
}

// From the version with ids on, properties.border is ignored, and the border has to be sent
// separately with encode_border_state.
std::vector<std::uint8_t> encode_properties_state(const SuperSourceProperties &properties,
                                                  ProtocolVersion version) {
  if (has_super_source_id(version)) {
    std::vector<std::uint8_t> payload(PROPERTIES_STATE_SIZE, 0);
    payload[0] = properties.art.super_source;
    write_art(payload, 2, properties.art);
    return encode_command("SSrc", payload);
  }
  std::vector<std::uint8_t> payload(PROPERTIES_STATE_SIZE_BEFORE_ID, 0);
  write_art(payload, 0, properties.art);
  // A missing border is written as a default one, disabled and with all values 0, because this
  // layout has no way to leave it out.
  write_border(payload, 11, properties.border.value_or(SuperSourceBorder{}));
  return encode_command("SSrc", payload);
}

std::vector<std::uint8_t> encode_border_state(const SuperSourceBorder &border) {
  std::vector<std::uint8_t> payload(BORDER_STATE_SIZE, 0);
  payload[0] = border.super_source;
  write_border(payload, 1, border);
  return encode_command("SSBd", payload);
}

std::vector<std::uint8_t> encode_box_border_state(const SuperSourceBoxBorder &border) {
  std::vector<std::uint8_t> payload(BOX_BORDER_STATE_SIZE, 0);
  payload[0] = border.super_source;
  payload[1] = border.box;
  write_box_border(payload, 2, border);
  return encode_command("SSSB", payload);
}

// Returns zero, one or two commands, with the art's before the border's. The records are written
// complete, and the mask tells the receiver which of their fields to take.
std::vector<std::vector<std::uint8_t>> encode_look_change(const ArtChange &art, const BorderChange &border,
                                                          ProtocolVersion version) {
  std::vector<std::vector<std::uint8_t>> commands;
  if (!has_super_source_id(version)) {
    // An empty result means there is nothing to send. If just one mask is 0, the single command
    // still goes out, with that part's bits clear.
    if (art.mask == 0 && border.mask == 0)
      return commands;
    std::vector<std::uint8_t> payload(PROPERTIES_CHANGE_SIZE_BEFORE_ID, 0);
    // The art's mask must stay within its seven bits, since bit 7 is the border's enabled bit
    // here. The result needs more than 16 bits: the border's saturation, bit 9, moves to bit 16.
    const std::uint32_t mask = art.mask | (std::uint32_t{border.mask} << SHARED_BORDER_SHIFT);
    // Writes the upper half first, so that the two 16-bit writes form the 32-bit mask that
    // decode_properties_change reads at offset 0.
    bytes::write_u16(payload, 0, static_cast<std::uint16_t>(mask >> 16));
    bytes::write_u16(payload, 2, static_cast<std::uint16_t>(mask & 0xffff));
    write_art(payload, 4, art.art);
    write_border(payload, 15, border.border);
    commands.push_back(encode_command("CSSc", payload));
    return commands;
  }
  if (art.mask != 0) {
    std::vector<std::uint8_t> payload(PROPERTIES_CHANGE_SIZE, 0);
    payload[0] = art.mask;
    payload[1] = art.art.super_source;
    write_art(payload, 2, art.art);
    commands.push_back(encode_command("CSSc", payload));
  }
  // Independent of the art: each command has its own id, taken from its own record, so the two
  // records should name the same SuperSource.
  if (border.mask != 0) {
    std::vector<std::uint8_t> payload(BORDER_CHANGE_SIZE, 0);
    bytes::write_u16(payload, 0, border.mask);
    payload[2] = border.border.super_source;
    write_border(payload, 3, border.border);
    commands.push_back(encode_command("CSBd", payload));
  }
  return commands;
}

// Unlike encode_look_change, this builds a command even for a mask of 0, so a caller that wants to
// send nothing in that case must test the mask first.
std::vector<std::uint8_t> encode(const BoxBorderChange &change) {
  std::vector<std::uint8_t> payload(BOX_BORDER_CHANGE_SIZE, 0);
  bytes::write_u16(payload, 0, change.mask);
  payload[2] = change.border.super_source;
  payload[3] = change.border.box;
  write_box_border(payload, 4, change.border);
  return encode_command("CSSB", payload);
}

} // namespace isoquad::atem
