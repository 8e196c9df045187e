/*
 * Checks the application context built from the embedded assets: its window and package identity,
 * and that it refers to constant data rather than copies. It also checks a sample of resolved
 * permissions, that the window icon equals the 32-pixel image in the icon file, and which version
 * strings parse. A small PNG decoder reads that image, so the comparison needs no image library.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bundle/bundle.hpp"
#include "commands/app_state.hpp"

namespace kolvane::bundle {
namespace {

// A file that cannot be opened reads as empty, which the size assertion of the icon test then
// catches.
std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le16(const std::uint8_t* p) { return p[0] | p[1] << 8; }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | le16(p + 2) << 16; }
std::uint32_t be32(const std::uint8_t* p) {
  // The first byte is widened to uint32 before the shift, because shifting a promoted int left by
  // 24 can overflow for bytes of 128 and up.
  return std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// The RGBA rows of an 8-bit RGBA PNG without interlace; empty when it is anything else.
std::vector<std::uint8_t> decode_png(const std::uint8_t* png, std::size_t size) {
  std::vector<std::uint8_t> idat;
  std::uint32_t width = 0, height = 0;
  // Starts after the 8-byte PNG signature. Each chunk is a 4-byte length, a 4-byte type, the data
  // and a 4-byte CRC, hence the step of 12 + length. CRCs are not checked.
  for (std::size_t pos = 8; pos + 12 <= size;) {
    const std::uint32_t length = be32(png + pos);
    const std::string kind(reinterpret_cast<const char*>(png + pos + 4), 4);
    const std::uint8_t* body = png + pos + 8;
    if (kind == "IHDR") {
      width = be32(body);
      height = be32(body + 4);
      // Bytes 8, 9 and 12 of IHDR are the bit depth, the colour type (6 is RGBA) and the interlace
      // method.
      if (body[8] != 8 || body[9] != 6 || body[12] != 0) return {};
    } else if (kind == "IDAT") {
      // The zlib stream may be split over several IDAT chunks, so they are joined before
      // inflating.
      idat.insert(idat.end(), body, body + length);
    }
    pos += 12 + length;
  }
  const std::size_t stride = width * 4;
  // Every scanline starts with a filter type byte. A 32 x 32 image has a stride of 128 and
  // inflates to 32 * 129 = 4128 bytes, which uncompress must fill exactly.
  std::vector<std::uint8_t> raw(height * (stride + 1));
  uLongf raw_size = raw.size();
  if (uncompress(raw.data(), &raw_size, idat.data(), idat.size()) != Z_OK ||
      raw_size != raw.size()) {
    return {};
  }
  std::vector<std::uint8_t> pixels(height * stride);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    std::uint8_t* row = &pixels[y * stride];
    const std::uint8_t* up = y > 0 ? row - stride : nullptr;
    for (std::size_t x = 0; x < stride; ++x) {
      // a is the same channel one pixel to the left, b is the byte above, and c is the byte
      // above-left. Each is 0 outside the image, as the PNG filters require for the first row and
      // column.
      const int a = x >= 4 ? row[x - 4] : 0, b = up ? up[x] : 0, c = up && x >= 4 ? up[x - 4] : 0;
      int predictor = 0;
      switch (filter) {
        case 0:
          predictor = 0;
          break;
        case 1:
          predictor = a;
          break;
        case 2:
          predictor = b;
          break;
        case 3:
          predictor = (a + b) / 2;
          break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          // In the Paeth predictor, ties prefer a, then b, then c.
          predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          return {};
      }
      // The sum wraps modulo 256 through the cast, which undoes the encoder's subtraction.
      row[x] = static_cast<std::uint8_t>(in[x] + predictor);
    }
  }
  return pixels;
}

TEST(AppContext, HoldsTheWindowAndIdentityThePageReliesOn) {
  const auto context = create_app_context(embedded_assets());
  const auto& config = context.config;
  EXPECT_EQ(config.product_name, "Kolvane");
  EXPECT_EQ(config.version, "0.1.0");
  // The per-user data folder of the commands is named after the same identifier.
  EXPECT_EQ(config.identifier, kAppIdentifier);
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& window = config.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Kolvane");
  EXPECT_EQ(window.width, 880);
  EXPECT_EQ(window.height, 500);
  EXPECT_EQ(window.min_width, 640);
  EXPECT_EQ(window.min_height, 450);
  EXPECT_FALSE(window.max_width.has_value() || window.max_height.has_value());
  EXPECT_TRUE(window.center && window.transparent && !window.decorations);
  EXPECT_TRUE(window.resizable && window.maximizable && window.minimizable && window.closable);
  EXPECT_EQ(config.frontend_dist, "../dist");
  EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/icon.ico", "icons/icon.png"}));

  EXPECT_EQ(context.package.name, "Kolvane");
  EXPECT_EQ(context.package.package_name, "kolvane-loader");
  EXPECT_EQ(std::tie(context.package.major, context.package.minor, context.package.patch),
            std::make_tuple(0u, 1u, 0u));
}

TEST(AppContext, RefersToConstantDataAndResolvedPermissions) {
  const auto assets = embedded_assets();
  const auto context = create_app_context(assets);
  // Equal data pointers show the context refers to the table's and the icon's storage instead of
  // copying them.
  EXPECT_EQ(context.assets.assets().data(), assets.assets().data());
  EXPECT_EQ(context.window_icon.data(), kWindowIconRgba.data());
  EXPECT_EQ(context.window_icon.size(), 32u * 32u * 4u);
  // The page's own commands have no entries; its window operations do.
  EXPECT_TRUE(context.permissions.allows("window.set_size", {"main", "main", true}));
  EXPECT_FALSE(context.permissions.allows("window.set_title", {"main", "main", true}));
  EXPECT_FALSE(context.permissions.allows("is_unbranded", {"main", "main", true}));
  // The count of allowed entries pins the whole resolved table, not only the samples above.
  EXPECT_EQ(context.permissions.allowed().size(), 96u);
}

TEST(AppContext, WindowIconIsThe32PixelImageOfTheIconFile) {
  const auto ico = read_file(KOLVANE_TEST_ICON_ICO);
  // 22 bytes are the 6-byte ICO header plus the first 16-byte directory entry.
  ASSERT_GE(ico.size(), 22u);
  ASSERT_EQ(le16(&ico[2]), 1u);  // an icon, not a cursor
  const std::uint8_t* first = &ico[6];
  ASSERT_EQ(first[0], 32);  // the icon file leads with the 32-pixel image
  // Bytes 8 and 12 of the directory entry hold the image's size and its offset in the file; the
  // image itself is a PNG.
  const auto pixels = decode_png(&ico[le32(first + 12)], le32(first + 8));
  ASSERT_EQ(pixels.size(), kIconPixels);
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), kWindowIconRgba.begin()));

  // The artwork: an opaque square from violet at the top left to light blue at the bottom
  // right, with the white initial across the centre row.
  auto pixel = [](int x, int y) { return &kWindowIconRgba[(y * 32 + x) * 4]; };
  auto near = [](const std::uint8_t* p, int r, int g, int b) {
    return std::abs(p[0] - r) <= 8 && std::abs(p[1] - g) <= 8 && std::abs(p[2] - b) <= 8;
  };
  EXPECT_TRUE(near(pixel(0, 0), 123, 91, 255));
  EXPECT_TRUE(near(pixel(31, 31), 76, 194, 255));
  int white = 0;
  // Counts near-white pixels on row 16; more than three means the initial crosses that row.
  for (int x = 0; x < 32; ++x) white += near(pixel(x, 16), 255, 255, 255);
  EXPECT_GT(white, 3);
  // Every fourth byte from index 3 is alpha, and each must be 255 for a fully opaque icon.
  for (std::size_t i = 3; i < kIconPixels; i += 4) ASSERT_EQ(kWindowIconRgba[i], 255) << i;
}

TEST(PackageVersion, ParsesPlainReleaseNumbersOnly) {
  struct Case {
    std::string_view text;
    std::optional<std::tuple<unsigned, unsigned, unsigned>> parsed;
  };
  const Case cases[] = {
      {"0.1.0", std::make_tuple(0u, 1u, 0u)},
      {"10.20.30", std::make_tuple(10u, 20u, 30u)},
      {"4294967295.0.0", std::make_tuple(4294967295u, 0u, 0u)},
      {"4294967296.0.0", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.3-rc.1", std::nullopt},
      {"1.2.3+build", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"a.b.c", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto version = parse_package_version(c.text);
    // ASSERT ends the test on a mismatch, so neither optional is dereferenced when it holds
    // nothing.
    ASSERT_EQ(version.has_value(), c.parsed.has_value()) << c.text;
    if (version) {
      EXPECT_EQ(std::tie(version->major, version->minor, version->patch), *c.parsed) << c.text;
    }
  }
}

}  // namespace
}  // namespace kolvane::bundle
