/*
 * Checks asset serving against a page set compressed in memory, and the embedded page set against
 * the files on disk. The fixture keeps the plain contents beside the compressed entries, so a
 * served body can be compared with the file whose key answered. The media type, key and
 * decompression rules are also tested by direct calls, the first two through tables of inputs and
 * expected results.
 */
#include "shell/core/assets.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace isoquad::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> compress(std::string_view text) {
  // The buffer is sized for the encoder's worst case. `size` passes the capacity in and comes back
  // as the length written, to which the buffer is then cut.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_EQ(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                  reinterpret_cast<const std::uint8_t *>(text.data()), &size, out.data()),
            BROTLI_TRUE);
  out.resize(size);
  return out;
}

class RecordingLog : public LogSink {
public:
  // Copies the line, since serve_asset passes a view of a temporary string that is gone after the
  // call.
  void debug(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// The length is explicit because the zero bytes would end a plain literal early: eight signature
// bytes, four of chunk length and the four letters IHDR make 16.
const std::string PNG_BYTES("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// A page set like the built one, plus files for the media-type rules and one corrupt entry.
class ServingTest : public ::testing::Test {
protected:
  ServingTest() {
    const std::vector<std::pair<std::string, std::string>> files{
        {"/index.html", "<!doctype html><html lang=\"en\"><div id=\"app\"></div></html>"},
        {"/assets/index-abc.js", "console.log('page');"},
        {"/assets/index-abc.css", "body { margin: 0 }"},
        {"/favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>"},
        {"/disguised.svg", PNG_BYTES},
        {"/logo.png", PNG_BYTES},
        {"/logo.data", PNG_BYTES},
        {"/manifest.json", "{\"name\": \"isoquad\"}"},
        {"/font.woff2", std::string("wOF2\0\1\0\0", 8)},
        {"/notes.unknown", "plain words"},
        {"/about.html", "<p>about</p>"},
        {"/docs/index.html", "<p>docs</p>"},
        {"/caf\xC3\xA9.txt", "caf\xC3\xA9"},
    };
    for (const auto &[path, contents] : files) {
      m_storage.emplace_back(path, compress(contents));
      // Stored without the leading slash, the form in which a response reports its key. The
      // corrupt entries added below get no plain contents, as they must never answer.
      m_plain[path.substr(1)] = contents;
    }
    // Valid Brotli cut short, and bytes that were never Brotli: both count as absent.
    std::vector<std::uint8_t> truncated = compress("console.log('broken');");
    truncated.resize(truncated.size() / 2);
    m_storage.emplace_back("/broken.js", truncated);
    m_storage.emplace_back("/garbage.js", bytes_of("not brotli at all"));
    // Views are taken only once `m_storage` is complete: an entry owns neither its path nor its
    // bytes, and a further insertion could move the strings and leave the views dangling.
    for (const auto &[path, compressed] : m_storage) {
      m_assets.push_back(EmbeddedAsset{path, compressed});
    }
  }

  // Owns what `m_assets` points into, so it must stay unchanged while a table is in use.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> m_storage;
  std::vector<EmbeddedAsset> m_assets;
  std::map<std::string, std::string> m_plain;
  RecordingLog m_log;
};

// `key` is the table key expected to answer, and it also selects the plain body to compare.
// `log_lines` is the number of candidates that fail first: 0 for the key itself, 1 for ".html", 2
// for "/index.html" and 3 for the entry page.
struct ServeCase {
  std::string_view request;
  std::string_view key;
  std::string_view media_type;
  std::size_t log_lines;
};

TEST_F(ServingTest, RequestsAreAnsweredFromTheTableWithFallbacks) {
  const std::vector<ServeCase> cases{
      {"/", "index.html", "text/html", 0},
      {"", "index.html", "text/html", 0},
      {"/index.html", "index.html", "text/html", 0},
      {"/assets/index-abc.js", "assets/index-abc.js", "text/javascript", 0},
      {"/assets/index-abc.css", "assets/index-abc.css", "text/css", 0},
      {"/assets/index-abc.css/", "assets/index-abc.css", "text/css", 0},
      {"/caf%C3%A9.txt", "caf\xC3\xA9.txt", "text/plain", 0},
      {"/%61bout.html", "about.html", "text/html", 0},
      {"/about", "about.html", "text/html", 1},
      {"/docs", "docs/index.html", "text/html", 2},
      {"/docs/", "docs/index.html", "text/html", 2},
      {"/missing", "index.html", "text/html", 3},
      // a missing ".svg" is answered by the entry page, and so as HTML
      {"/missing.svg", "index.html", "text/html", 3},
      {"/broken.js", "index.html", "text/html", 3},
      {"/garbage.js", "index.html", "text/html", 3},
  };
  const AssetTable table(m_assets);
  for (const ServeCase &item : cases) {
    // The log only grows, so lines from the previous case would spoil the count.
    m_log.lines.clear();
    const Result<AssetResponse> response = serve_asset(table, item.request, m_log);
    // Stops the test here on a failure, before value() is called on a result that has none.
    ASSERT_TRUE(response.ok()) << item.request;
    EXPECT_EQ(response.value().key, item.key) << item.request;
    EXPECT_EQ(response.value().media_type, item.media_type) << item.request;
    EXPECT_EQ(response.value().body, bytes_of(m_plain.at(std::string(item.key)))) << item.request;
    EXPECT_EQ(m_log.lines.size(), item.log_lines) << item.request;
  }
}

TEST_F(ServingTest, AMissingPathLogsEachFallbackBeforeTryingIt) {
  const AssetTable table(m_assets);
  // The messages keep naming the requested key, not the candidate that has just failed.
  ASSERT_TRUE(serve_asset(table, "/settings/panel", m_log).ok());
  EXPECT_THAT(m_log.lines,
              ElementsAre("Asset `settings/panel` not found; fallback to settings/panel.html",
                          "Asset `settings/panel` not found; fallback to settings/panel/index.html",
                          "Asset `settings/panel` not found; fallback to index.html"));
}

TEST_F(ServingTest, WithoutAnEntryPageAMissingPathFails) {
  std::vector<EmbeddedAsset> without_entry;
  for (const EmbeddedAsset &asset : m_assets) {
    if (asset.path != "/index.html") {
      without_entry.push_back(asset);
    }
  }
  const AssetTable table(without_entry);
  EXPECT_FALSE(serve_asset(table, "/missing", m_log).ok());
  // Checked before the next call adds lines: all three fallbacks were announced although the last
  // one failed too.
  EXPECT_EQ(m_log.lines.size(), 3u);
  // A missing entry page matters only when the search gets that far; here "about.html" answers as
  // the second candidate.
  EXPECT_TRUE(serve_asset(table, "/about", m_log).ok());
  EXPECT_FALSE(serve_asset(AssetTable({}), "/", m_log).ok());
}

TEST(MediaType, NameThenContentThenExtension) {
  // Contents are std::string so that binary samples can hold zero bytes, with a length given
  // wherever one occurs.
  const std::vector<std::tuple<std::string_view, std::string, std::string_view>> cases{
      // ".svg" by name, whatever the bytes
      {"favicon.svg", "<svg/>", "image/svg+xml"},
      {"disguised.svg", PNG_BYTES, "image/svg+xml"},
      // recognised from the content before the extension
      {"logo.data", PNG_BYTES, "image/png"},
      {"logo.js", PNG_BYTES, "image/png"},
      {"photo", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"font", std::string("wOF2\0\1", 6), "font/woff2"},
      {"module", std::string("\0asm\1\0\0\0", 8), "application/wasm"},
      // text has no signature: the extension decides
      {"index.html", "<!doctype html>", "text/html"},
      {"assets/index-DMeCjXZv.js", "export {}", "text/javascript"},
      {"assets/index-CKUYIdYX.css", "body{}", "text/css"},
      {"manifest.json", "{}", "application/json"},
      {"font.woff2", "", "font/woff2"},
      {"logo.png", "", "image/png"},
      {"a.b/readme", "text", "application/octet-stream"},
      {"no-extension", "text", "application/octet-stream"},
      {"page.HTML", "<p>", "text/html"},
  };
  for (const auto &[key, content, media_type] : cases) {
    EXPECT_EQ(media_type_for(key, bytes_of(content)), media_type) << key;
  }
}

TEST(AssetKey, TrailingSlashPercentDecodingAndTheEntryDefault) {
  // An empty key and the entry default are different results: "%2F" is not empty when tested, then
  // loses its only slash. Replacements count per subpart: in F4 90 80 80 the second byte exceeds
  // 8F, so F4 and the three stray bytes after it give four.
  const std::vector<std::pair<std::string_view, std::string_view>> cases{
      {"/", "index.html"},
      {"", "index.html"},
      {"/a/b.js", "a/b.js"},
      {"/a/b/", "a/b"},
      // only one slash is removed at each end
      {"//", ""},
      {"///", "/"},
      {"//a//", "/a/"},
      {"%2F", ""},
      {"/%2F", "/"},
      {"a.js", "a.js"},
      // escapes decode after the trailing slash is gone
      {"/dir%2F", "dir/"},
      {"/caf%c3%a9", "caf\xC3\xA9"},
      {"/a%20b", "a b"},
      {"/100%", "100%"},
      {"/%zz%4", "%zz%4"},
      {"/%%41", "%A"},
      // ill-formed UTF-8 becomes U+FFFD, one per maximal subpart
      {"/%FF", "\xEF\xBF\xBD"},
      {"/%C3", "\xEF\xBF\xBD"},
      {"/%E2%82", "\xEF\xBF\xBD"},
      {"/%E2%82x", "\xEF\xBF\xBDx"},
      {"/%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"/%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"/%F4%90%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"/%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"/raw\xFF", "raw\xEF\xBF\xBD"},
  };
  for (const auto &[request, key] : cases) {
    EXPECT_EQ(asset_key_for_request_path(request), key) << request;
  }
}

TEST(BrotliDecompress, OnlyOneCompleteStreamDecodes) {
  // A run of one letter compresses to far less than a quarter of its length, so the first output
  // buffer is too small and has to grow. Starting from 1024 bytes it takes seven doublings, to
  // 131072.
  const std::string text(100000, 'q');
  const std::vector<std::uint8_t> compressed = compress(text);
  EXPECT_EQ(brotli_decompress(compressed), bytes_of(text));
  // Empty text still compresses to a complete stream, so the result holds an empty vector; no
  // input at all, tested last, is not a stream and gives nothing.
  EXPECT_EQ(brotli_decompress(compress("")), std::vector<std::uint8_t>{});

  std::vector<std::uint8_t> trailing = compressed;
  // The stream itself decodes, but the extra byte is left over as unread input, and that alone
  // must reject it.
  trailing.push_back(0);
  EXPECT_EQ(brotli_decompress(trailing), std::nullopt);
  EXPECT_EQ(brotli_decompress(std::span(compressed).first(compressed.size() - 1)), std::nullopt);
  EXPECT_EQ(brotli_decompress({}), std::nullopt);
}

// The generated table holds every file of the page set as built, each compressed at the highest quality.
TEST(EmbeddedPages, TheTableHoldsTheBuiltPageSet) {
  const std::filesystem::path dist = std::filesystem::path(ISOQUAD_SOURCE_DIR) / "ui/dist";
  // Stays empty when ui/dist does not exist, which agrees with a table built without a page.
  std::map<std::string, std::string> on_disk;
  if (std::filesystem::is_directory(dist)) {
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dist)) {
      if (entry.is_regular_file()) {
        // Binary mode keeps line endings untranslated, so the contents compare byte for byte.
        std::ifstream stream(entry.path(), std::ios::binary);
        // Builds the same form as the embedded paths: relative to ui/dist, with forward slashes
        // and a leading one.
        on_disk["/" + entry.path().lexically_relative(dist).generic_string()] =
            std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
      }
    }
  }
  std::vector<std::string> embedded_paths;
  for (const EmbeddedAsset &asset : embedded_page_assets()) {
    embedded_paths.emplace_back(asset.path);
    const std::optional<std::vector<std::uint8_t>> plain = brotli_decompress(asset.compressed);
    ASSERT_TRUE(plain.has_value()) << asset.path;
    const std::string text(plain->begin(), plain->end());
    // Comparing inside EXPECT_TRUE makes a mismatch print the path instead of two whole files.
    EXPECT_TRUE(text == on_disk[std::string(asset.path)]) << asset.path << " differs from ui/dist";
    // Compressing the same text again at maximum quality should give the same size; an entry built
    // at a lower quality would usually be larger.
    EXPECT_EQ(asset.compressed.size(), compress(text).size()) << asset.path;
  }
  std::vector<std::string> disk_paths;
  // The map iterates in path order, so only the embedded paths need sorting before the comparison.
  for (const auto &[path, contents] : on_disk) {
    disk_paths.push_back(path);
  }
  std::sort(embedded_paths.begin(), embedded_paths.end());
  EXPECT_EQ(embedded_paths, disk_paths);
  if (on_disk.contains("/index.html")) {
    RecordingLog log;
    const Result<AssetResponse> response = serve_asset(AssetTable(embedded_page_assets()), "/", log);
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response.value().media_type, "text/html");
    // No log line means that the first candidate answered, without any fallback.
    EXPECT_THAT(log.lines, IsEmpty());
  }
}

} // namespace
} // namespace isoquad::shell
