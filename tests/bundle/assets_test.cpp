/*
 * Checks the embedded asset table against the page directory on disk. Lookups must be exact, and
 * every file must be embedded once and decode back to its bytes. The start page's script and style
 * sheet must resolve in the table, the script hash must match one computed here, and broken or
 * large brotli streams must behave. Helpers encode base64, pull references out of the start page
 * and compress test streams.
 */
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "bundle/bundle.hpp"

namespace kolvane::bundle {
namespace {

namespace fs = std::filesystem;

const fs::path kPageDir = KOLVANE_TEST_PAGE_DIR;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Uses the standard alphabet with '=' padding: each 3 input bytes become 4 characters. A 32-byte
// digest gives 11 groups and 44 characters, with one '=' for the last two-byte group.
std::string base64(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    std::uint32_t n = std::uint32_t{data[i]} << 16;
    if (i + 1 < size) n |= std::uint32_t{data[i + 1]} << 8;
    if (i + 2 < size) n |= data[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    // Positions past the end of the input become '=' instead of characters built from zero bits.
    out += i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// What the start page loads, read from the page itself: the `attribute` of every `tag` whose
// text contains `marker` (a module script's src, a style sheet's href).
std::vector<std::string> start_page_references(const std::string& html, std::string_view tag,
                                               std::string_view marker,
                                               std::string_view attribute) {
  std::vector<std::string> refs;
  for (auto at = html.find(tag); at != std::string::npos; at = html.find(tag, at + 1)) {
    // text runs from the tag to the next '>', so only attributes inside that one tag are searched.
    const auto text = html.substr(at, html.find('>', at) - at);
    // The leading space keeps "src" from matching inside a longer attribute such as "data-src".
    const auto value_at = text.find(std::string(" ") + std::string(attribute) + "=\"");
    if (text.find(marker) == std::string::npos || value_at == std::string::npos) continue;
    // Skips the space, the attribute name, '=' and the opening quote; the value ends at the next
    // quote.
    const auto begin = value_at + attribute.size() + 3;
    refs.push_back(text.substr(begin, text.find('"', begin) - begin));
  }
  return refs;
}
std::vector<std::string> module_scripts(const std::string& html) {
  return start_page_references(html, "<script", R"(type="module")", "src");
}
std::vector<std::string> style_sheets(const std::string& html) {
  return start_page_references(html, "<link", R"(rel="stylesheet")", "href");
}

std::vector<std::uint8_t> brotli(std::string_view text, int window_bits = BROTLI_DEFAULT_WINDOW) {
  // The buffer is sized to the encoder's bound with 16 bytes to spare, then shrunk to what was
  // written.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  // This uses EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that
  // return void.
  EXPECT_TRUE(BrotliEncoderCompress(5, window_bits, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

TEST(EmbeddedAssets, LookUpIsExact) {
  const auto table = embedded_assets();
  struct Case {
    std::string_view path;
    bool found;
  };
  const Case cases[] = {
      {"/index.html", true},
      {"/INDEX.HTML", false},
      {"index.html", false},
      {"/assets/", false},
      {"/", false},
      {"", false},
      {"/index.htm", false},
      {"/index.html/", false},
      {"//index.html", false},
      {"/index.html?x", false},
  };
  // get() does no normalisation: a change of case, a missing or doubled slash, a trailing slash or
  // a query each miss.
  for (const auto& c : cases) EXPECT_EQ(table.get(c.path).has_value(), c.found) << c.path;
}

TEST(EmbeddedAssets, EveryFileOfThePageDecompressesToItsBytes) {
  const auto table = embedded_assets();
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(kPageDir)) {
    if (entry.is_regular_file()) {
      // Paths on disk become table keys: "/" plus the path relative to the page directory, with
      // forward slashes.
      files.insert("/" + entry.path().lexically_relative(kPageDir).generic_string());
    }
  }
  std::set<std::string> embedded;
  for (const auto& asset : table.assets()) {
    const std::string path(asset.path);
    embedded.insert(path);
    const auto bytes = read_file(kPageDir / path.substr(1));
    // A standard brotli stream: the one-shot decoder of the library agrees with get().
    std::string decoded(bytes.size(), '\0');
    std::size_t decoded_size = decoded.size();
    ASSERT_EQ(
        BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded_size,
                                reinterpret_cast<std::uint8_t*>(decoded.data())),
        BROTLI_DECODER_RESULT_SUCCESS)
        << path;
    EXPECT_EQ(decoded_size, bytes.size()) << path;
    EXPECT_EQ(decoded, bytes) << path;
    auto served = table.get(path);
    ASSERT_TRUE(served.has_value()) << path;
    EXPECT_EQ(*served, bytes) << path;
  }
  EXPECT_EQ(embedded, files);
  // The set collapses duplicate paths, so a size mismatch means some path appears twice in the
  // table.
  EXPECT_EQ(embedded.size(), table.assets().size()) << "a path is embedded twice";
}

TEST(EmbeddedAssets, StartPageLoadsOnlyEmbeddedAssets) {
  const auto table = embedded_assets();
  const auto html = table.get("/index.html");
  ASSERT_TRUE(html.has_value());
  const auto scripts = module_scripts(*html);
  const auto styles = style_sheets(*html);
  ASSERT_EQ(scripts.size(), 1u);
  ASSERT_EQ(styles.size(), 1u);
  EXPECT_TRUE(table.get(scripts[0]).has_value()) << scripts[0];
  EXPECT_TRUE(table.get(styles[0]).has_value()) << styles[0];
  EXPECT_NE(html->find("id=\"root\""), std::string::npos);
}

TEST(EmbeddedAssets, GlobalHashIsTheFramedSha256OfTheDecompressedScript) {
  const auto table = embedded_assets();
  const auto html = table.get("/index.html");
  ASSERT_TRUE(html.has_value());
  const auto scripts = module_scripts(*html);
  ASSERT_EQ(scripts.size(), 1u);
  const auto script = table.get(scripts[0]);
  ASSERT_TRUE(script.has_value());

  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(script->data()), script->size(), digest);
  // This is the quoted 'sha256-<base64>' form of a Content Security Policy hash source.
  const std::string expected = "'sha256-" + base64(digest, sizeof digest) + "'";
  // 53 is the 8 characters of "'sha256-", the 44 of base64 and the closing quote.
  ASSERT_EQ(expected.size(), 53u);

  const auto hashes = table.script_hashes("/index.html");
  EXPECT_EQ(hashes, std::vector<std::string>{expected});
}

TEST(EmbeddedAssets, BrokenStreamsServeNothing) {
  const auto good = brotli("hello, page");
  // There are four broken cases: one byte short, one extra byte after a complete stream, bytes
  // that are no brotli stream, and no bytes at all. Each must give nothing rather than partial
  // output.
  const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
  auto trailing = good;
  trailing.push_back(0);
  const std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff, 0xff};
  const EmbeddedAsset assets[] = {
      {"/good", good}, {"/truncated", truncated}, {"/trailing", trailing}, {"/garbage", garbage},
      {"/empty", {}},
  };
  const EmbeddedAssetTable table(assets, {});
  EXPECT_EQ(table.get("/good"), "hello, page");
  for (std::string_view path : {"/truncated", "/trailing", "/garbage", "/empty"}) {
    EXPECT_FALSE(table.get(path).has_value()) << path;
  }
  // With an empty second argument, the table gives no script hashes for "/index.html".
  EXPECT_TRUE(table.script_hashes("/index.html").empty());
}

TEST(EmbeddedAssets, LargeAssetDecompressesWhole) {
  // Many times the stream's 64 KiB window, so the decoder hands out its output in pieces.
  std::string big;
  // Appends numbers until the text reaches 1 MiB (1 << 20 bytes), sixteen times the window used
  // below.
  for (int i = 0; big.size() < (1u << 20); ++i) big += std::to_string(i * 7919) + ",";
  // 16 window bits means a 2^16 = 64 KiB window.
  const auto compressed = brotli(big, 16);
  const EmbeddedAsset assets[] = {{"/big.txt", compressed}};
  const EmbeddedAssetTable table(assets, {});
  EXPECT_EQ(table.get("/big.txt"), big);
}

}  // namespace
}  // namespace kolvane::bundle
