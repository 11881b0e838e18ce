// Fuzzes the decoding of request paths on the shell's scheme and the serving around it: any bytes must
// give a well-formed UTF-8 key and an answer from the table without a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/core/assets.hpp"

namespace {

using isoquad::shell::EmbeddedAsset;

class NullLog : public isoquad::shell::LogSink {
public:
  void debug(std::string_view) override {}
};

// An independent check of the output: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_well_formed_utf8(std::string_view text) {
  std::size_t index = 0;
  while (index < text.size()) {
    const auto byte = [&](std::size_t offset) { return static_cast<unsigned char>(text[index + offset]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned code_point = 0;
    if (lead < 0x80) {
      length = 1;
      code_point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code_point = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code_point = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code_point = lead & 0x07u;
    } else {
      return false;
    }
    if (index + length > text.size()) {
      return false;
    }
    for (std::size_t offset = 1; offset < length; ++offset) {
      if ((byte(offset) & 0xC0) != 0x80) {
        return false;
      }
      code_point = (code_point << 6) | (byte(offset) & 0x3Fu);
    }
    constexpr unsigned MINIMUM[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point < MINIMUM[length] || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return false;
    }
    index += length;
  }
  return true;
}

const std::uint8_t ENTRY_PAGE[] = {0x0f, 0x01, 0x80, 0x3c, 0x70, 0x3e, 0x03}; // "<p>" compressed

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view request(reinterpret_cast<const char *>(data), size);
  const std::string key = isoquad::shell::asset_key_for_request_path(request);
  if (!is_well_formed_utf8(key)) {
    std::abort();
  }
  static const EmbeddedAsset ASSETS[] = {{"/index.html", ENTRY_PAGE}};
  static const isoquad::shell::AssetTable TABLE(ASSETS);
  NullLog log;
  const auto response = isoquad::shell::serve_asset(TABLE, request, log);
  if (!response.ok() || response.value().key.empty()) {
    std::abort();
  }
  return 0;
}
