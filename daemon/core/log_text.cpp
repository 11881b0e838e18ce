#include "core/log_text.hpp"

#include <array>
#include <cstddef>

namespace isoquad::core {
namespace {

// How many bytes the well-formed UTF-8 sequence at `at` takes, or 0 when none starts there (the
// ranges of the second byte exclude overlong forms, surrogates and code points past U+10FFFF).
std::size_t sequence_length(std::string_view text, std::size_t at) {
  const auto byte = [&text](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high)
    return 0;
  for (std::size_t index = at + 2; index < at + length; ++index) {
    if (byte(index) < 0x80 || byte(index) > 0xBF)
      return 0;
  }
  return length;
}

void append_escaped(std::string &out, unsigned char byte) {
  static constexpr std::string_view HEX = "0123456789abcdef";
  out += "\\x";
  out += HEX[byte >> 4];
  out += HEX[byte & 0x0f];
}

} // namespace

std::string escaped_for_log(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F)
        append_escaped(out, byte);
      else if (byte == '\\')
        out += "\\\\";
      else
        out += static_cast<char>(byte);
      ++at;
      continue;
    }
    const std::size_t length = sequence_length(text, at);
    if (length == 0) {
      append_escaped(out, byte);
      ++at;
      continue;
    }
    // U+0080 to U+009F, the C1 controls, are 0xC2 0x80 to 0xC2 0x9F.
    if (byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
      append_escaped(out, byte);
      append_escaped(out, static_cast<unsigned char>(text[at + 1]));
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

std::string log_line(std::string_view message) {
  return "isoquad-daemon: " + escaped_for_log(message) + "\n";
}

} // namespace isoquad::core
