#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace isoquad::shell {

/// One file of the page set: its absolute request path ("/index.html") and its bytes compressed with
/// Brotli. Nothing else is stored.
struct EmbeddedAsset {
  std::string_view path;
  std::span<const std::uint8_t> compressed;
};

/// The page set built into this executable (generated from ui/dist at build time; empty when the page
/// had not been built). Defined by the library `isoquad_page_assets`.
std::span<const EmbeddedAsset> embedded_page_assets();

/// Receives the serving's debug lines ("Asset `x` not found; fallback to y").
class LogSink {
public:
  virtual ~LogSink() = default;
  virtual void debug(std::string_view line) = 0;
};

/// A lookup table over a page set; keys are compared without their leading "/".
class AssetTable {
public:
  explicit AssetTable(std::span<const EmbeddedAsset> assets);

  /// The decompressed bytes stored under `key` (no leading "/"), or nothing when the key is missing or
  /// its data does not decompress. Decompresses afresh on every call.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

private:
  std::span<const EmbeddedAsset> m_assets;
};

struct AssetResponse {
  std::vector<std::uint8_t> body;
  std::string media_type;
  /// The table key that answered (after fallbacks), without the leading "/".
  std::string key;
};

/// Removes one trailing "/", decodes percent-escapes (invalid ones stay as written; invalid UTF-8 becomes
/// U+FFFD), then maps "" to "index.html" and otherwise drops one leading "/".
std::string asset_key_for_request_path(std::string_view request_path);

/// Decodes percent-escapes into bytes and replaces every ill-formed UTF-8 sequence by U+FFFD.
std::string percent_decode_lossy(std::string_view text);

/// Answers a request on the shell's scheme: the key, then "<key>.html", "<key>/index.html" and
/// "index.html", logging "Asset `<key>` not found; fallback to <next>" before each fallback. Fails only
/// when nothing answers (the entry page itself is missing or corrupt).
Result<AssetResponse> serve_asset(const AssetTable &table, std::string_view request_path, LogSink &log);

/// The media type of a served file: ".svg" by name; else recognised from the content; else from the
/// extension; "application/octet-stream" when nothing is known.
std::string media_type_for(std::string_view key, std::span<const std::uint8_t> content);

/// Brotli decompression of a whole buffer; nothing when the data is not one complete Brotli stream.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed);

} // namespace isoquad::shell
