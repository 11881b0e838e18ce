/*
 * Translates switcher commands between payload bytes and structs, in both directions. Each decoder
 * checks the payload length before it touches a byte, then picks the offsets by protocol version
 * where the layout depends on it. The encoders of structs start from a zeroed payload of full
 * size, fill in the bytes they know and hand it to encode_command with the four-letter name. Bytes
 * that belong to no field are dropped on decoding and go out as zero. box_change and apply_change
 * work on structs alone: one builds the mask a CSBP carries, the other replays it on a box.
 * Nothing here remembers the version, so callers pass it each time.
 */
#include "commands.hpp"

#include "bytes.hpp"

namespace isoquad::atem {

namespace {

// Payload sizes, without the command header. For _ver, _pin and _SSC they are minimums and longer
// payloads pass; for InPr, SSBP and CSBP the length must match exactly.
constexpr std::size_t VERSION_SIZE = 4;
constexpr std::size_t PRODUCT_NAME_WIDTH = 40;
// 40 bytes of name, the model byte at offset 40, and three bytes that no field uses.
constexpr std::size_t PRODUCT_SIZE = 44;
constexpr std::size_t SUPER_SOURCE_CONFIG_SIZE = 4;
constexpr std::size_t INPUT_PROPERTIES_SIZE = 36;
constexpr std::size_t LONG_NAME_WIDTH = 20;
constexpr std::size_t SHORT_NAME_WIDTH = 4;
// Box index, enabled flag, then the 18 bytes of shared box fields: 2 + 18 = 20. With the
// SuperSource id the shared fields start at 4 and end at 22, which leaves two unused bytes of the
// 24.
constexpr std::size_t BOX_STATE_SIZE_BEFORE_ID = 20;
constexpr std::size_t BOX_STATE_SIZE = 24;
// One size for both CSBP layouts: the shared fields end at 24 with the SuperSource id and at 22
// without it. The length therefore cannot tell the two apart; only the version can.
constexpr std::size_t BOX_CHANGE_SIZE = 24;

Error too_short(const char *name, std::size_t size, std::size_t expected) {
  return Error{std::string("ATEM command ") + name + " has " + std::to_string(size) +
               " payload bytes, fewer than the " + std::to_string(expected) + " it needs"};
}

// Names the version because the same length can be right under another one: 20 bytes fit an SSBP
// at 2.27 but not at 2.28.
Error wrong_size(const char *name, std::size_t size, std::size_t expected, ProtocolVersion version) {
  return Error{std::string("ATEM command ") + name + " has " + std::to_string(size) +
               " payload bytes where protocol " + version.text() + " has " + std::to_string(expected)};
}

// Versions compare by major first, then minor, so 2.27 is false while 2.28 and 3.0 are true.
bool has_super_source_id(ProtocolVersion version) { return version >= SUPER_SOURCE_ID_VERSION; }

// The box fields from `source` on share one layout in SSBP and CSBP, only shifted.
void read_box_fields(std::span<const std::uint8_t> payload, std::size_t at, SuperSourceBox &box) {
  // Reads 18 bytes from `at` without a check of its own, so the caller must have verified the
  // length. `at` is 2 or 4 in SSBP and 4 or 6 in CSBP. The byte at + 9 is skipped: the cropped
  // flag takes one byte and the crops start at + 10.
  box.source = bytes::read_u16(payload, at);
  box.x = bytes::read_i16(payload, at + 2);
  box.y = bytes::read_i16(payload, at + 4);
  box.size = bytes::read_u16(payload, at + 6);
  box.cropped = payload[at + 8] != 0;
  box.crop_top = bytes::read_u16(payload, at + 10);
  box.crop_bottom = bytes::read_u16(payload, at + 12);
  box.crop_left = bytes::read_u16(payload, at + 14);
  box.crop_right = bytes::read_u16(payload, at + 16);
}

// Mirror of read_box_fields; an offset changed in one must change in the other. It writes by index
// and does not grow the payload, which must already reach at + 18. Byte at + 9 keeps the zero it
// was created with.
void write_box_fields(std::vector<std::uint8_t> &payload, std::size_t at, const SuperSourceBox &box) {
  bytes::write_u16(payload, at, box.source);
  bytes::write_i16(payload, at + 2, box.x);
  bytes::write_i16(payload, at + 4, box.y);
  bytes::write_u16(payload, at + 6, box.size);
  payload[at + 8] = box.cropped ? 1 : 0;
  bytes::write_u16(payload, at + 10, box.crop_top);
  bytes::write_u16(payload, at + 12, box.crop_bottom);
  bytes::write_u16(payload, at + 14, box.crop_left);
  bytes::write_u16(payload, at + 16, box.crop_right);
}

} // namespace

// The SuperSource and box numbers have no mask bit: they are not compared, and the change takes
// them from `to`. Unmasked fields carry the values of `to` as well. With x going from 100 to 101
// and enabled from true to false, the mask is 4 | 1 = 5.
SuperSourceBoxChange box_change(const SuperSourceBox &from, const SuperSourceBox &to) {
  std::uint16_t mask = 0;
  const auto mark = [&mask](bool differs, BoxField field) {
    if (differs) {
      mask = static_cast<std::uint16_t>(mask | field);
    }
  };
  mark(from.enabled != to.enabled, BOX_ENABLED);
  mark(from.source != to.source, BOX_SOURCE);
  mark(from.x != to.x, BOX_X);
  mark(from.y != to.y, BOX_Y);
  mark(from.size != to.size, BOX_SIZE);
  mark(from.cropped != to.cropped, BOX_CROPPED);
  mark(from.crop_top != to.crop_top, BOX_CROP_TOP);
  mark(from.crop_bottom != to.crop_bottom, BOX_CROP_BOTTOM);
  mark(from.crop_left != to.crop_left, BOX_CROP_LEFT);
  mark(from.crop_right != to.crop_right, BOX_CROP_RIGHT);
  return SuperSourceBoxChange{mask, to};
}

// Works on its own copy, so the caller's box stays as it was. The SuperSource and box numbers of
// `box` are kept even when the change names another box; matching them is up to the caller.
SuperSourceBox apply_change(SuperSourceBox box, const SuperSourceBoxChange &change) {
  const auto wants = [&change](BoxField field) { return (change.mask & field) != 0; };
  const SuperSourceBox &to = change.box;
  if (wants(BOX_ENABLED))
    box.enabled = to.enabled;
  if (wants(BOX_SOURCE))
    box.source = to.source;
  if (wants(BOX_X))
    box.x = to.x;
  if (wants(BOX_Y))
    box.y = to.y;
  if (wants(BOX_SIZE))
    box.size = to.size;
  if (wants(BOX_CROPPED))
    box.cropped = to.cropped;
  if (wants(BOX_CROP_TOP))
    box.crop_top = to.crop_top;
  if (wants(BOX_CROP_BOTTOM))
    box.crop_bottom = to.crop_bottom;
  if (wants(BOX_CROP_LEFT))
    box.crop_left = to.crop_left;
  if (wants(BOX_CROP_RIGHT))
    box.crop_right = to.crop_right;
  return box;
}

Result<VersionCommand> decode_version(std::span<const std::uint8_t> payload) {
  if (payload.size() < VERSION_SIZE) {
    return too_short("_ver", payload.size(), VERSION_SIZE);
  }
  // Major comes first: bytes 00 02 00 1E give 2.30.
  return VersionCommand{{bytes::read_u16(payload, 0), bytes::read_u16(payload, 2)}};
}

Result<ProductIdentifier> decode_product_identifier(std::span<const std::uint8_t> payload) {
  if (payload.size() < PRODUCT_SIZE) {
    return too_short("_pin", payload.size(), PRODUCT_SIZE);
  }
  // Reading stops after 40 bytes even without a NUL, so the model byte at offset 40 cannot run
  // into the name.
  return ProductIdentifier{bytes::read_text(payload, 0, PRODUCT_NAME_WIDTH), payload[PRODUCT_NAME_WIDTH]};
}

Result<Topology> decode_topology(std::span<const std::uint8_t> payload, ProtocolVersion version) {
  const bool has_multiviewers = version >= TOPOLOGY_MULTIVIEWER_VERSION;
  const bool has_talkback = version >= SUPER_SOURCE_ID_VERSION;
  // The multiviewer count sits at byte 6 and pushes all later counts along by one: super_sources
  // is byte 10 at 2.29 and byte 11 at 2.30.
  const std::size_t shift = has_multiviewers ? 1 : 0;
  // One more than the last index read, which is 10 + shift, or 12 + shift with talkback: 11 bytes
  // at 2.27, 13 at 2.28 and 14 at 2.30.
  const std::size_t needed = (has_talkback ? 13 : 11) + shift;
  if (payload.size() < needed) {
    return too_short("_top", payload.size(), needed);
  }
  Topology topology;
  topology.mix_effect_blocks = payload[0];
  topology.video_sources = payload[1];
  topology.downstream_keyers = payload[2];
  topology.auxiliaries = payload[3];
  topology.mix_minus_outputs = payload[4];
  topology.media_players = payload[5];
  // Left empty for older versions, so that "not reported" stays distinct from a count of zero.
  if (has_multiviewers) {
    topology.multiviewers = payload[6];
  }
  topology.serial_ports = payload[6 + shift];
  topology.hyperdecks = payload[7 + shift];
  topology.dves = payload[8 + shift];
  topology.stingers = payload[9 + shift];
  topology.super_sources = payload[10 + shift];
  // Byte 11 + shift, between super_sources and this one, goes into no field.
  if (has_talkback) {
    topology.talkback_channels = payload[12 + shift];
  }
  return topology;
}

Result<SuperSourceConfig> decode_super_source_config(std::span<const std::uint8_t> payload,
                                                     ProtocolVersion version) {
  if (payload.size() < SUPER_SOURCE_CONFIG_SIZE) {
    return too_short("_SSC", payload.size(), SUPER_SOURCE_CONFIG_SIZE);
  }
  // The id takes over byte 0 and the box count moves to byte 2; with the wrong version the id
  // would be read as the count.
  if (has_super_source_id(version)) {
    return SuperSourceConfig{payload[0], payload[2]};
  }
  return SuperSourceConfig{0, payload[0]};
}

Result<InputProperties> decode_input_properties(std::span<const std::uint8_t> payload) {
  // The exact length covers all offsets up to 35. Bytes 27 and 33 are read into no field.
  if (payload.size() != INPUT_PROPERTIES_SIZE) {
    return Error{"ATEM command InPr has " + std::to_string(payload.size()) + " payload bytes instead of 36"};
  }
  InputProperties input;
  input.id = bytes::read_u16(payload, 0);
  input.long_name = bytes::read_text(payload, 2, LONG_NAME_WIDTH);
  input.short_name = bytes::read_text(payload, 22, SHORT_NAME_WIDTH);
  input.names_default = payload[26] != 0;
  input.available_external_ports = bytes::read_u16(payload, 28);
  input.external_port_type = bytes::read_u16(payload, 30);
  input.internal_port_type = payload[32];
  input.source_availability = payload[34];
  input.mix_effect_availability = payload[35];
  return input;
}

Result<SuperSourceBoxState> decode_box_state(std::span<const std::uint8_t> payload, ProtocolVersion version) {
  SuperSourceBox box;
  if (has_super_source_id(version)) {
    if (payload.size() != BOX_STATE_SIZE) {
      return wrong_size("SSBP", payload.size(), BOX_STATE_SIZE, version);
    }
    box.super_source = payload[0];
    box.box = payload[1];
    box.enabled = payload[2] != 0;
    read_box_fields(payload, 4, box);
  } else {
    if (payload.size() != BOX_STATE_SIZE_BEFORE_ID) {
      return wrong_size("SSBP", payload.size(), BOX_STATE_SIZE_BEFORE_ID, version);
    }
    // This layout has no byte for the SuperSource, so super_source keeps its default of 0.
    box.box = payload[0];
    box.enabled = payload[1] != 0;
    read_box_fields(payload, 2, box);
  }
  return box;
}

Result<SuperSourceBoxChange> decode_box_change(std::span<const std::uint8_t> payload,
                                               ProtocolVersion version) {
  if (payload.size() != BOX_CHANGE_SIZE) {
    return wrong_size("CSBP", payload.size(), BOX_CHANGE_SIZE, version);
  }
  SuperSourceBoxChange change;
  change.mask = bytes::read_u16(payload, 0);
  // A wrong version is not caught by the length check above: the box number in byte 2 would be
  // taken for the SuperSource. Fields outside the mask are decoded too, just as they arrived.
  if (has_super_source_id(version)) {
    change.box.super_source = payload[2];
    change.box.box = payload[3];
    change.box.enabled = payload[4] != 0;
    read_box_fields(payload, 6, change.box);
  } else {
    change.box.box = payload[2];
    change.box.enabled = payload[3] != 0;
    read_box_fields(payload, 4, change.box);
  }
  return change;
}

std::vector<std::uint8_t> encode(const VersionCommand &command) {
  std::vector<std::uint8_t> payload(VERSION_SIZE, 0);
  bytes::write_u16(payload, 0, command.version.major);
  bytes::write_u16(payload, 2, command.version.minor);
  return encode_command("_ver", payload);
}

std::vector<std::uint8_t> encode(const ProductIdentifier &command) {
  std::vector<std::uint8_t> payload(PRODUCT_SIZE, 0);
  // A name longer than 39 characters is cut to keep the closing NUL.
  bytes::write_text(payload, 0, PRODUCT_NAME_WIDTH, command.name);
  payload[PRODUCT_NAME_WIDTH] = command.model;
  return encode_command("_pin", payload);
}

std::vector<std::uint8_t> encode(const SuperSourceConfig &command, ProtocolVersion version) {
  std::vector<std::uint8_t> payload(SUPER_SOURCE_CONFIG_SIZE, 0);
  if (has_super_source_id(version)) {
    payload[0] = command.super_source;
    payload[2] = command.box_count;
  } else {
    payload[0] = command.box_count;
  }
  return encode_command("_SSC", payload);
}

std::vector<std::uint8_t> encode(const InputProperties &command) {
  std::vector<std::uint8_t> payload(INPUT_PROPERTIES_SIZE, 0);
  bytes::write_u16(payload, 0, command.id);
  bytes::write_text(payload, 2, LONG_NAME_WIDTH, command.long_name);
  bytes::write_text(payload, 22, SHORT_NAME_WIDTH, command.short_name);
  payload[26] = command.names_default ? 1 : 0;
  bytes::write_u16(payload, 28, command.available_external_ports);
  bytes::write_u16(payload, 30, command.external_port_type);
  payload[32] = command.internal_port_type;
  payload[34] = command.source_availability;
  payload[35] = command.mix_effect_availability;
  return encode_command("InPr", payload);
}

// Named apart from the encode overloads because SuperSourceBoxState is only an alias of
// SuperSourceBox: the type alone would not say that an SSBP is meant. Before 2.28 super_source is
// not sent.
std::vector<std::uint8_t> encode_box_state(const SuperSourceBoxState &box, ProtocolVersion version) {
  if (has_super_source_id(version)) {
    std::vector<std::uint8_t> payload(BOX_STATE_SIZE, 0);
    payload[0] = box.super_source;
    payload[1] = box.box;
    payload[2] = box.enabled ? 1 : 0;
    write_box_fields(payload, 4, box);
    return encode_command("SSBP", payload);
  }
  std::vector<std::uint8_t> payload(BOX_STATE_SIZE_BEFORE_ID, 0);
  payload[0] = box.box;
  payload[1] = box.enabled ? 1 : 0;
  write_box_fields(payload, 2, box);
  return encode_command("SSBP", payload);
}

std::vector<std::uint8_t> encode(const SuperSourceBoxChange &change, ProtocolVersion version) {
  std::vector<std::uint8_t> payload(BOX_CHANGE_SIZE, 0);
  // The mask leads in both layouts. All fields are written whatever the mask says, so a decoded
  // change encodes back with its unmasked values.
  bytes::write_u16(payload, 0, change.mask);
  if (has_super_source_id(version)) {
    payload[2] = change.box.super_source;
    payload[3] = change.box.box;
    payload[4] = change.box.enabled ? 1 : 0;
    write_box_fields(payload, 6, change.box);
  } else {
    payload[2] = change.box.box;
    payload[3] = change.box.enabled ? 1 : 0;
    write_box_fields(payload, 4, change.box);
  }
  return encode_command("CSBP", payload);
}

std::vector<std::uint8_t> encode_init_complete() {
  const std::vector<std::uint8_t> payload{1, 0, 0, 0};
  return encode_command("InCm", payload);
}

} // namespace isoquad::atem
