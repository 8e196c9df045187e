// Reads back the compiled Windows resources of the executable (a .res file from windres).

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Numeric resource types for icon, icon group, version and manifest, and the language id every
// resource must carry.
constexpr std::uint16_t kIcon = 3, kGroupIcon = 14, kVersion = 16, kManifest = 24;
constexpr std::uint16_t kEnglishUs = 1033;

// Reads the whole file as bytes. If the file cannot be opened, nothing is read and the vector is
// empty, which SetUp then reports as no resources.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint16_t le16(const Bytes& b, std::size_t at) {
  // Little-endian: bytes 0x34 0x12 give 0x1234. at() throws on an out-of-range read, so a
  // truncated file fails the test instead of reading past the end.
  return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
std::uint32_t le32(const Bytes& b, std::size_t at) {
  // Two little-endian halves, with the low half first.
  return le16(b, at) | std::uint32_t{le16(b, at + 2)} << 16;
}
// Rounds up to a multiple of 4, for example 13 to 16, while 16 stays 16.
std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

struct Resource {
  std::uint16_t language = 0;
  Bytes data;
};
// Keyed by (type, name); every type and name here is numeric.
using Resources = std::map<std::pair<std::uint16_t, std::uint16_t>, Resource>;

// A numeric identifier (0xFFFF then the number) at `at`, advancing past it.
std::uint16_t numeric_id(const Bytes& b, std::size_t& at) {
  EXPECT_EQ(le16(b, at), 0xFFFF) << "named resources are not expected";
  const auto id = le16(b, at + 2);
  at += 4;
  return id;
}

Resources parse_res(const Bytes& b) {
  Resources out;
  // Each entry needs at least 32 header bytes; a shorter tail is ignored.
  for (std::size_t at = 0; at + 32 <= b.size();) {
    // Every entry starts with the data size, followed by the header size, which counts everything
    // before the data.
    const std::uint32_t data_size = le32(b, at), header_size = le32(b, at + 4);
    std::size_t p = at + 8;
    const auto type = numeric_id(b, p);
    const auto name = numeric_id(b, p);
    p = align4(p);
    // After the aligned names come a 32-bit field and a 16-bit one, so the language is the word 6
    // bytes further on.
    const std::uint16_t language = le16(b, p + 6);
    // Data starts header_size bytes after the entry start, not at p, so any header fields this
    // parser skips do not shift it.
    const std::size_t data_at = at + header_size;
    if (data_size > 0) {  // the leading empty entry only marks a 32-bit .res file
      // A type/name pair seen twice is a failure, because the map would silently keep only the
      // later one.
      EXPECT_TRUE(out.find({type, name}) == out.end()) << type << "/" << name;
      out[{type, name}] =
          Resource{language, Bytes(b.begin() + data_at, b.begin() + data_at + data_size)};
    }
    // The next entry begins at the 4-aligned end of this entry's data.
    at = align4(data_at + data_size);
  }
  return out;
}

// One node of a version block: key, value bytes, children.
struct VersionNode {
  std::u16string key;
  // Decides how value_length is read: as UTF-16 units for text, as bytes otherwise.
  std::uint16_t type = 0;  // 1 text, 0 binary
  Bytes value;
  std::vector<VersionNode> children;
};

// A node is its total length, value length and type, then a zero-terminated UTF-16 key padded to
// 4, the value, and then children until the total length is used up. For a root at 0 keyed
// VS_VERSION_INFO (15 units), the key fills 6–35, the terminator 36–37, and the value starts at
// align4(38) = 40.
VersionNode parse_version_node(const Bytes& b, std::size_t at) {
  VersionNode node;
  const std::size_t end = at + le16(b, at);
  const std::uint16_t value_length = le16(b, at + 2);
  node.type = le16(b, at + 4);
  std::size_t p = at + 6;
  // Reads units until the zero terminator, which is not part of the key.
  for (; le16(b, p) != 0; p += 2) node.key += static_cast<char16_t>(le16(b, p));
  // Skips the terminator, then the padding.
  p = align4(p + 2);
  // Text values count UTF-16 units, binary ones bytes.
  const std::size_t value_bytes = node.type == 1 ? value_length * 2u : value_length;
  node.value.assign(b.begin() + p, b.begin() + p + value_bytes);
  // Each child is padded to 4, and its first word is its own length, which moves p to the next
  // sibling.
  for (p = align4(p + value_bytes); p < end; p = align4(p + le16(b, p))) {
    node.children.push_back(parse_version_node(b, p));
  }
  return node;
}

// Each UTF-16 unit becomes one char, so only ASCII keys come through intact.
std::string narrow(const std::u16string& text) { return {text.begin(), text.end()}; }

// A text value without its terminating NUL.
std::string text_value(const Bytes& value) {
  std::string out;
  // Stops at the first zero unit or at the end. An odd trailing byte is ignored.
  for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
    const auto c = le16(value, i);
    if (c == 0) break;
    out += static_cast<char>(c);
  }
  return out;
}

class WindowsResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // The build passes the .res path. An empty path means the file was not produced, and the skip
    // in SetUp also skips the test body.
    const std::string path = KOLVANE_TEST_RES;
    if (path.empty()) GTEST_SKIP() << "windres is not installed";
    resources_ = parse_res(read_file(path));
    ASSERT_FALSE(resources_.empty());
  }
  const Resource& get(std::uint16_t type, std::uint16_t name) {
    auto it = resources_.find({type, name});
    EXPECT_NE(it, resources_.end()) << "no resource " << type << "/" << name;
    static const Resource kNone;
    return it == resources_.end() ? kNone : it->second;
  }
  Resources resources_;
};

TEST_F(WindowsResources, HoldsExactlyTheIconsVersionAndManifestInUsEnglish) {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> ids;
  for (const auto& [id, resource] : resources_) {
    ids.push_back(id);
    EXPECT_EQ(resource.language, kEnglishUs) << id.first << "/" << id.second;
  }
  // Listed in map order, type first and then name, so the comparison also proves there are no
  // other resources.
  const std::vector<std::pair<std::uint16_t, std::uint16_t>> expected{
      {kIcon, 1}, {kIcon, 2},          {kIcon, 3},    {kIcon, 4},    {kIcon, 5},
      {kIcon, 6}, {kGroupIcon, 32512}, {kVersion, 1}, {kManifest, 1}};
  EXPECT_EQ(ids, expected);
}

TEST_F(WindowsResources, IconGroupListsSixPngImagesInOrder) {
  const auto& group = get(kGroupIcon, 32512).data;
  ASSERT_GE(group.size(), 6u);
  // The group header is reserved 0, type 1 and an entry count. Each entry then takes 14 bytes: the
  // width byte, the bit count at +6, the byte count at +8 and the icon id at +12.
  EXPECT_EQ(le16(group, 0), 0);
  EXPECT_EQ(le16(group, 2), 1);
  ASSERT_EQ(le16(group, 4), 6);
  const std::uint32_t sizes[] = {32, 16, 24, 48, 64, 256};
  const Bytes ico = read_file(KOLVANE_TEST_ICON_ICO);
  for (std::uint16_t i = 0; i < 6; ++i) {
    const std::size_t entry = 6 + 14u * i;
    const std::uint16_t id = le16(group, entry + 12);
    EXPECT_EQ(id, i + 1);
    // A width byte of 0 stands for 256.
    EXPECT_EQ(group.at(entry) == 0 ? 256u : group.at(entry), sizes[i]);
    EXPECT_EQ(le16(group, entry + 6), 32) << "bits per pixel";
    const auto& image = get(kIcon, id).data;
    EXPECT_EQ(le32(group, entry + 8), image.size());
    // 33 bytes cover the 8-byte signature plus the IHDR chunk: length 4, type 4, data 13 and CRC
    // 4.
    ASSERT_GE(image.size(), 33u);
    const Bytes signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), image.begin()));
    // IHDR: width and height (big-endian), bit depth 8, colour type 6 (RGBA).
    const std::uint32_t width = image[16] << 24 | image[17] << 16 | image[18] << 8 | image[19];
    const std::uint32_t height = image[20] << 24 | image[21] << 16 | image[22] << 8 | image[23];
    EXPECT_EQ(width, sizes[i]);
    EXPECT_EQ(height, sizes[i]);
    EXPECT_EQ(image[24], 8);
    EXPECT_EQ(image[25], 6);
    // The same image as in the icon file.
    const std::size_t ico_entry = 6 + 16u * i;
    const Bytes from_ico(ico.begin() + le32(ico, ico_entry + 12),
                         ico.begin() + le32(ico, ico_entry + 12) + le32(ico, ico_entry + 8));
    EXPECT_EQ(image, from_ico) << "image " << i;
  }
}

TEST_F(WindowsResources, VersionBlockCarriesTheProductIdentity) {
  const auto& data = get(kVersion, 1).data;
  ASSERT_FALSE(data.empty());
  const auto root = parse_version_node(data, 0);
  EXPECT_EQ(narrow(root.key), "VS_VERSION_INFO");
  // 52 bytes is 13 little-endian words, indexes 0 to 12, read by field().
  ASSERT_EQ(root.value.size(), 52u);
  const auto field = [&](int index) { return le32(root.value, 4u * index); };
  EXPECT_EQ(field(0), 0xFEEF04BDu);                                         // signature
  EXPECT_EQ(field(2), 0x00000001u);                                         // file version 0.1
  EXPECT_EQ(field(3), 0x00000000u);                                         // .0.0
  EXPECT_EQ(field(4), 0x00000001u);                                         // product version 0.1
  EXPECT_EQ(field(5), 0x00000000u);                                         // .0.0
  EXPECT_EQ(field(6), 0x3Fu);                                               // flags mask
  EXPECT_EQ(field(7), 0u);                                                  // flags
  EXPECT_EQ(field(8), 0x00040004u);                                         // VOS_NT_WINDOWS32
  EXPECT_EQ(field(9), 1u);                                                  // VFT_APP
  EXPECT_EQ(field(10), 0u);                                                 // subtype
  EXPECT_EQ(std::make_pair(field(11), field(12)), std::make_pair(0u, 0u));  // date

  ASSERT_EQ(root.children.size(), 2u);
  const auto& string_info = root.children[0];
  EXPECT_EQ(narrow(string_info.key), "StringFileInfo");
  ASSERT_EQ(string_info.children.size(), 1u);
  const auto& table = string_info.children[0];
  // The hex code page 04b0 is 1200, which matches the translation checked below.
  EXPECT_EQ(narrow(table.key), "000004b0");
  std::vector<std::pair<std::string, std::string>> strings;
  for (const auto& entry : table.children) {
    EXPECT_EQ(entry.type, 1);
    strings.emplace_back(narrow(entry.key), text_value(entry.value));
  }
  const std::vector<std::pair<std::string, std::string>> expected{
      {"CompanyName", "kolvane"}, {"FileDescription", "Kolvane"}, {"FileVersion", "0.1.0"},
      {"ProductName", "Kolvane"}, {"ProductVersion", "0.1.0"},
  };
  EXPECT_EQ(strings, expected);

  const auto& var_info = root.children[1];
  EXPECT_EQ(narrow(var_info.key), "VarFileInfo");
  ASSERT_EQ(var_info.children.size(), 1u);
  const auto& translation = var_info.children[0];
  EXPECT_EQ(narrow(translation.key), "Translation");
  ASSERT_EQ(translation.value.size(), 4u);
  EXPECT_EQ(le16(translation.value, 0), 0);     // language neutral
  EXPECT_EQ(le16(translation.value, 2), 1200);  // UTF-16
}

TEST_F(WindowsResources, ManifestOnlyAsksForCommonControlsSix) {
  const auto& data = get(kManifest, 1).data;
  const std::string manifest(data.begin(), data.end());
  // Exactly one assemblyIdentity is allowed, and it must come after dependentAssembly. It
  // therefore describes the dependency, and the manifest names no identity of its own.
  const auto identity_at = manifest.find("<assemblyIdentity");
  ASSERT_NE(identity_at, std::string::npos);
  EXPECT_EQ(manifest.find("<assemblyIdentity", identity_at + 1), std::string::npos);
  const auto dependent_at = manifest.find("<dependentAssembly>");
  ASSERT_NE(dependent_at, std::string::npos);
  EXPECT_LT(dependent_at, identity_at);
  const std::string identity =
      manifest.substr(identity_at, manifest.find("/>", identity_at) - identity_at);
  for (const char* attribute : {R"(type="win32")", R"(name="Microsoft.Windows.Common-Controls")",
                                R"(version="6.0.0.0")", R"(processorArchitecture="*")",
                                R"(publicKeyToken="6595b64144ccf1df")", R"(language="*")"}) {
    EXPECT_NE(identity.find(attribute), std::string::npos) << attribute;
  }
  for (const char* absent : {"requestedExecutionLevel", "dpiAware", "supportedOS", "trustInfo"}) {
    EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
  }
}

}  // namespace
