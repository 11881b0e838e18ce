#pragma once

// Big-endian reads and writes at fixed offsets, the only byte order the switcher speaks.
// Callers check the length once before reading a fixed layout.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace isoquad::atem::bytes {

[[nodiscard]] inline std::uint8_t read_u8(std::span<const std::uint8_t> data, std::size_t at) {
  return data[at];
}

[[nodiscard]] inline std::uint16_t read_u16(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]);
}

[[nodiscard]] inline std::int16_t read_i16(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::int16_t>(read_u16(data, at));
}

[[nodiscard]] inline std::uint32_t read_u32(std::span<const std::uint8_t> data, std::size_t at) {
  return (std::uint32_t{read_u16(data, at)} << 16) | read_u16(data, at + 2);
}

// A fixed-width text field: up to the first NUL. Switchers leave junk after the NUL.
[[nodiscard]] inline std::string read_text(std::span<const std::uint8_t> data, std::size_t at,
                                           std::size_t width) {
  std::string text;
  for (std::size_t i = at; i < at + width && data[i] != 0; ++i) {
    text.push_back(static_cast<char>(data[i]));
  }
  return text;
}

inline void write_u8(std::vector<std::uint8_t> &out, std::size_t at, std::uint8_t value) { out[at] = value; }

inline void write_u16(std::vector<std::uint8_t> &out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value >> 8);
  out[at + 1] = static_cast<std::uint8_t>(value & 0xff);
}

inline void write_i16(std::vector<std::uint8_t> &out, std::size_t at, std::int16_t value) {
  write_u16(out, at, static_cast<std::uint16_t>(value));
}

// Writes at most width - 1 characters so that the field always ends in a NUL.
inline void write_text(std::vector<std::uint8_t> &out, std::size_t at, std::size_t width,
                       std::string_view text) {
  for (std::size_t i = 0; i + 1 < width && i < text.size(); ++i) {
    out[at + i] = static_cast<std::uint8_t>(text[i]);
  }
}

} // namespace isoquad::atem::bytes
