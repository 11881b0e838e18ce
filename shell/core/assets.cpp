/*
 * Answers page requests from an in-memory table of Brotli-compressed files. A request path is
 * normalised into a key, then up to four candidate keys are tried in order, and the first whose
 * data decompresses supplies the body. The media type is worked out last, from the key that
 * answered and its decompressed bytes. Corrupt data gives no value, just as an absent key does, so
 * either one moves the search to the next candidate. Nothing is cached between requests.
 */
#include "shell/core/assets.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <brotli/decode.h>

namespace isoquad::shell {

namespace {

// Gives 0 to 15 for a hex digit of either case and -1 otherwise, so callers test the sign before
// using the value.
int hex_value(char character) {
  if (character >= '0' && character <= '9') {
    return character - '0';
  }
  if (character >= 'a' && character <= 'f') {
    return character - 'a' + 10;
  }
  if (character >= 'A' && character <= 'F') {
    return character - 'A' + 10;
  }
  return -1;
}

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 when it is ill-formed. On
// an ill-formed sequence `maximal_subpart` says how many bytes one replacement character stands for
// (the Unicode "maximal subpart" practice, as the WHATWG decoder applies it).
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t &maximal_subpart) {
  // Where char is signed, a byte such as 0xC3 would be negative and pass the ASCII test below,
  // hence the cast. Byte 0 is read unchecked, so `bytes` must not be empty.
  const auto byte_at = [&](std::size_t index) { return static_cast<unsigned char>(bytes[index]); };
  const unsigned char lead = byte_at(0);
  maximal_subpart = 1;
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  // These bounds apply to the second byte only. After 0xE0 and 0xF0 the raised lower bound bars
  // overlong forms; after 0xED the reduced upper bound bars surrogates, and after 0xF4 it bars
  // values above U+10FFFF.
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    lower = lead == 0xE0 ? 0xA0 : 0x80;
    upper = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    lower = lead == 0xF0 ? 0x90 : 0x80;
    upper = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  for (std::size_t index = 1; index < length; ++index) {
    if (index >= bytes.size()) {
      return 0;
    }
    const unsigned char next = byte_at(index);
    const unsigned char low = index == 1 ? lower : 0x80;
    const unsigned char high = index == 1 ? upper : 0xBF;
    if (next < low || next > high) {
      return 0;
    }
    // Counts the bytes accepted so far, which a later failure replaces together: E2 82 before "x"
    // fails at index 2 and gives one U+FFFD, while ED A0 80 fails at index 1 and gives three, one
    // per byte.
    maximal_subpart = index + 1;
  }
  return length;
}

// Ends because each round removes at least one byte: `maximal_subpart` is never 0.
std::string replace_ill_formed_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t maximal_subpart = 1;
    const std::size_t length = utf8_sequence_length(bytes, maximal_subpart);
    if (length == 0) {
      out += REPLACEMENT_CHARACTER;
      bytes.remove_prefix(maximal_subpart);
    } else {
      out += bytes.substr(0, length);
      bytes.remove_prefix(length);
    }
  }
  return out;
}

bool starts_with_bytes(std::span<const std::uint8_t> content, std::string_view magic,
                       std::size_t offset = 0) {
  return content.size() >= offset + magic.size() &&
         std::memcmp(content.data() + offset, magic.data(), magic.size()) == 0;
}

// Signatures of the binary formats a page set can hold. Text formats have none worth trusting, so they
// are left to the extension.
std::string_view sniff_media_type(std::span<const std::uint8_t> content) {
  if (starts_with_bytes(content, "\x89PNG\r\n\x1a\n")) {
    return "image/png";
  }
  if (starts_with_bytes(content, "\xFF\xD8\xFF")) {
    return "image/jpeg";
  }
  if (starts_with_bytes(content, "GIF87a") || starts_with_bytes(content, "GIF89a")) {
    return "image/gif";
  }
  // RIFF is a container for several formats, so the form name at byte 8, after the four-byte size,
  // must match too.
  if (starts_with_bytes(content, "RIFF") && starts_with_bytes(content, "WEBP", 8)) {
    return "image/webp";
  }
  // The explicit length keeps the zero bytes. A view of the bare literal would end at the first
  // one, leaving an empty signature that matches any content.
  if (starts_with_bytes(content, std::string_view("\x00\x00\x01\x00", 4))) {
    return "image/vnd.microsoft.icon";
  }
  if (starts_with_bytes(content, "wOF2")) {
    return "font/woff2";
  }
  if (starts_with_bytes(content, "wOFF")) {
    return "font/woff";
  }
  if (starts_with_bytes(content, std::string_view("\0asm", 4))) {
    return "application/wasm";
  }
  if (starts_with_bytes(content, "%PDF-")) {
    return "application/pdf";
  }
  return {};
}

std::string_view extension_of(std::string_view key) {
  // Cutting to the last segment first keeps a dot in a directory name from counting: "a.b/readme"
  // has no extension.
  const std::size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

std::string_view media_type_for_extension(std::string_view extension) {
  struct Entry {
    std::string_view extension;
    std::string_view media_type;
  };
  static constexpr std::array TABLE{
      Entry{"html", "text/html"},
      Entry{"htm", "text/html"},
      Entry{"js", "text/javascript"},
      Entry{"mjs", "text/javascript"},
      Entry{"css", "text/css"},
      Entry{"json", "application/json"},
      Entry{"map", "application/json"},
      Entry{"txt", "text/plain"},
      Entry{"svg", "image/svg+xml"},
      Entry{"png", "image/png"},
      Entry{"jpg", "image/jpeg"},
      Entry{"jpeg", "image/jpeg"},
      Entry{"gif", "image/gif"},
      Entry{"webp", "image/webp"},
      Entry{"ico", "image/vnd.microsoft.icon"},
      Entry{"woff", "font/woff"},
      Entry{"woff2", "font/woff2"},
      Entry{"ttf", "font/ttf"},
      Entry{"otf", "font/otf"},
      Entry{"wasm", "application/wasm"},
  };
  std::string lower(extension);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char character) {
    return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a') : character;
  });
  for (const Entry &entry : TABLE) {
    if (entry.extension == lower) {
      return entry.media_type;
    }
  }
  return {};
}

} // namespace

// Keeps only the view, so the entries and the bytes they refer to must outlive the table.
AssetTable::AssetTable(std::span<const EmbeddedAsset> assets) : m_assets(assets) {}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  for (const EmbeddedAsset &asset : m_assets) {
    std::string_view stored = asset.path;
    if (!stored.empty() && stored.front() == '/') {
      stored.remove_prefix(1);
    }
    // The first matching path decides: if its data is corrupt the result is empty, even if a
    // duplicate follows.
    if (stored == key) {
      return brotli_decompress(asset.compressed);
    }
  }
  return std::nullopt;
}

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    // Both digits must be present, so "100%" and "%zz" are copied as they stand. In "%%41" the
    // first sign is copied and the scan goes on at the second, giving "%A".
    if (text[index] == '%' && index + 2 < text.size() && hex_value(text[index + 1]) >= 0 &&
        hex_value(text[index + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[index + 1]) * 16 + hex_value(text[index + 2])));
      index += 2;
    } else {
      bytes.push_back(text[index]);
    }
  }
  // UTF-8 is checked only after all escapes are decoded, because one character can span several:
  // "%C3%A9" is well formed only as a pair.
  return replace_ill_formed_utf8(bytes);
}

std::string asset_key_for_request_path(std::string_view request_path) {
  if (!request_path.empty() && request_path.back() == '/') {
    request_path.remove_suffix(1);
  }
  // The trailing slash is already gone here, so "/dir%2F" keeps its decoded slash and becomes
  // "dir/". The empty test comes before the leading slash is dropped: "/" gives "index.html", but
  // "//" gives an empty key.
  std::string decoded = percent_decode_lossy(request_path);
  if (decoded.empty()) {
    return "index.html";
  }
  if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }
  return decoded;
}

std::string media_type_for(std::string_view key, std::span<const std::uint8_t> content) {
  if (key.ends_with(".svg")) {
    return "image/svg+xml";
  }
  if (const std::string_view sniffed = sniff_media_type(content); !sniffed.empty()) {
    return std::string(sniffed);
  }
  if (const std::string_view by_extension = media_type_for_extension(extension_of(key));
      !by_extension.empty()) {
    return std::string(by_extension);
  }
  return "application/octet-stream";
}

Result<AssetResponse> serve_asset(const AssetTable &table, std::string_view request_path, LogSink &log) {
  const std::string key = asset_key_for_request_path(request_path);
  const std::array<std::string, 4> candidates{key, key + ".html", key + "/index.html", "index.html"};
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    if (index > 0) {
      log.debug("Asset `" + key + "` not found; fallback to " + candidates[index]);
    }
    if (std::optional<std::vector<std::uint8_t>> body = table.get(candidates[index])) {
      // The type follows the file that answers: a missing "/x.svg" answered by the entry page is HTML.
      std::string media_type = media_type_for(candidates[index], *body);
      // The body is moved out here, so the media type had to be computed from it beforehand.
      return AssetResponse{std::move(*body), std::move(media_type), candidates[index]};
    }
  }
  return Result<AssetResponse>::failure("Asset `" + key +
                                        "` not found and the entry page index.html is missing");
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState *decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  // Only a first guess: 100 compressed bytes start with 1024 bytes of output, 1000 with 4000.
  std::size_t capacity = std::max<std::size_t>(compressed.size() * 4, 1024);
  out.resize(capacity);
  std::size_t available_in = compressed.size();
  const std::uint8_t *next_in = compressed.data();
  std::size_t total_out = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    if (total_out == out.size()) {
      out.resize(out.size() * 2);
    }
    // The output position is recomputed each round because a resize may move the buffer.
    // `available_in` and `next_in` carry over, so the decoder resumes where it stopped. Truncated
    // input ends the loop with a request for more input, corrupt input with an error.
    std::size_t available_out = out.size() - total_out;
    std::uint8_t *next_out = out.data() + total_out;
    result =
        BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    total_out = static_cast<std::size_t>(next_out - out.data());
  }
  BrotliDecoderDestroyInstance(decoder);
  // Anything but one complete stream with no bytes after it is corrupt data.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
    return std::nullopt;
  }
  // Drops the unused tail. A valid stream of empty content returns an empty vector, which differs
  // from no value.
  out.resize(total_out);
  return out;
}

} // namespace isoquad::shell
