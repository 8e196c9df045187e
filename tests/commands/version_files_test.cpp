/*
 * Checks the version-file helpers table by table: which object keys name a version executable, the
 * numbers read from such a name, the newest-first ordering and the sort built on it, and how a
 * listed object becomes an entry whose downloaded flag follows the local disk. Each failure prints
 * its input.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "commands/version_files.hpp"
#include "support/files.hpp"

namespace kolvane {
namespace {

TEST(VersionFiles, KeysNamingVersions) {
  // Per the table, only a final ".exe" or ".EXE" qualifies, and the last path part's stem must be
  // non-empty and hold only digits and dots, so "..exe" passes while ".exe", "x1.0", "1,0" and
  // "1.0 " fail.
  const struct {
    const char* key;
    bool version;
  } cases[] = {
      {"alpha/1.2.3.exe", true},
      {"alpha/old/2.0.EXE", true},
      {"1.0.exe", true},
      {"alpha/1.0.Exe", false},
      {"alpha/.exe", false},
      {"alpha/..exe", true},
      {"alpha/x1.0.exe", false},
      {"alpha/1.0 .exe", false},
      {"alpha/1,0.exe", false},
      {"alpha/1.0.exe/", false},
      {"alpha/x\\1.0.exe", false},
      {"alpha/1.0.exe.txt", false},
      {"alpha/1.0.exes", false},
      {"//host/1.0.exe", false},  // network prefix swallows the name
      {"/\\host/1.0.exe", false},
      {"//host/share/1.0.exe", true},  // the name follows the network
                                       // prefix
      {"//./1.0.exe", false},          // device prefix
      {"//./dev/1.0.exe", true},
      {"//?/1.0.exe", false},  // verbatim prefix
      {"/1.0.exe", true},
      {"C:/1.0.exe", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_version_named_exe(c.key), c.version) << c.key;
}

// Numbers are read between dots with leading zeros dropped, even 22 of them. A part above
// 4294967295 (the 32-bit maximum) is left out rather than wrapped, so "1.99999999999.2" gives {1,
// 2} and "4294967296" gives nothing; "..exe" has no parts and gives an empty list.
TEST(VersionFiles, NumbersOfAName) {
  using Numbers = std::vector<std::uint32_t>;
  const struct {
    const char* name;
    Numbers numbers;
  } cases[] = {
      {"1.2.3.exe", {1, 2, 3}},
      {"2.0.EXE", {2, 0}},
      {"1.10.2.exe", {1, 10, 2}},
      {"007.exe", {7}},
      {"..exe", {}},
      {"1.99999999999.2.exe", {1, 2}},
      {"4294967295.exe", {4294967295u}},
      {"4294967296.exe", {}},
      {"00000000000000000000001.exe", {1}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_numbers(c.name), c.numbers) << c.name;
}

// compare_versions(a, b) is true when a sorts first, newest first. Each pair is also checked the
// other way round, and equal names are not ordered before each other, as a strict ordering for
// sorting requires. Names whose numbers tie still get a fixed order, e.g. "2.exe" before "2.0.exe"
// and "7.exe" before "007.exe".
TEST(VersionFiles, NewestFirst) {
  const struct {
    const char* first;
    const char* second;
  } before[] = {
      {"1.10.exe", "1.9.exe"}, {"10.exe", "9.exe"},    {"2.exe", "2.0.exe"},
      {"1.0.exe", "1.0.EXE"},  {"7.exe", "007.exe"},   {"4294967295.exe", "4294967296.exe"},
      {"1.0.exe", "..exe"},    {"0.0.1.exe", "0.exe"},
  };
  for (const auto& c : before) {
    EXPECT_TRUE(compare_versions(c.first, c.second)) << c.first << " before " << c.second;
    EXPECT_FALSE(compare_versions(c.second, c.first)) << c.second << " after " << c.first;
  }
  EXPECT_FALSE(compare_versions("1.0.exe", "1.0.exe"));
}

TEST(VersionFiles, SortKeepsIdenticalNamesInListingOrder) {
  // Fields in order: file name, path, listed size, downloaded.
  std::vector<VersionEntry> versions{{"1.0.exe", "new/1.0.exe", 1, false},
                                     {"1.2.exe", "1.2.exe", 1, false},
                                     {"1.0.exe", "old/1.0.exe", 1, false},
                                     {"1.10.exe", "1.10.exe", 1, false}};
  sort_versions(versions);
  std::vector<std::string> paths;
  for (const auto& v : versions) paths.push_back(v.path);
  // The two "1.0.exe" entries keep their listing order, new/ before old/, so sort_versions must be
  // stable; "1.10" leads "1.2" because 10 > 2 as a number, not as text.
  EXPECT_EQ(paths, (std::vector<std::string>{"1.10.exe", "1.2.exe", "new/1.0.exe", "old/1.0.exe"}));
}

// Per the cases, downloaded needs a regular file at the key's path under folder; when the listing
// gives a non-zero size, an empty local file does not count, but any non-empty one does, whatever
// its length.
TEST(VersionEntryForObject, DownloadedFollowsWhatIsOnDisk) {
  testing::TempFolder temp;
  const auto folder = temp.path() / "alpha";
  std::filesystem::create_directories(folder / "old");
  std::filesystem::create_directories(folder / "3.0.exe");  // a directory, not a file
  std::ofstream(folder / "1.0.exe").close();                // empty
  std::ofstream(folder / "old/2.0.EXE") << "abc";

  const struct {
    const char* key;
    std::uint64_t listed;
    bool downloaded;
  } cases[] = {
      {"alpha/1.0.exe", 10, false},          // empty local file
      {"alpha/1.0.exe", 0, true},            // listed size 0: presence is enough
      {"alpha/old/2.0.EXE", 10, true},       // length differs but is not 0
      {"alpha/3.0.exe", 0, false},           // directory
      {"alpha/4.0.exe", 0, false},           // missing
      {"alpha/../alpha/1.0.exe", 0, false},  // outside paths are never looked at
  };
  for (const auto& c : cases) {
    // The prefix is stripped from the key to give the path looked up below folder, and the listed
    // size is carried into the entry unchanged.
    const auto entry = version_entry_for_object({c.key, c.listed}, "alpha/", folder);
    ASSERT_TRUE(entry.has_value()) << c.key;
    EXPECT_EQ(entry->downloaded, c.downloaded) << c.key << " listed " << c.listed;
    EXPECT_EQ(entry->size, c.listed);
  }

  const auto nested = version_entry_for_object({"alpha/old/2.0.EXE", 3}, "alpha/", folder);
  EXPECT_EQ(nested->file, "2.0.EXE");
  EXPECT_EQ(nested->path, "old/2.0.EXE");
  // The prefix does not filter keys: a key outside it still yields an entry, while a name that is
  // not a version, such as "info.json" or a mixed-case ".Exe", yields none.
  const auto foreign = version_entry_for_object({"beta/5.exe", 3}, "alpha/", folder);
  EXPECT_EQ(foreign->path, "beta/5.exe") << "a key outside the prefix keeps its whole text";
  EXPECT_EQ(foreign->file, "5.exe");
  EXPECT_FALSE(version_entry_for_object({"alpha/info.json", 3}, "alpha/", folder).has_value());
  EXPECT_FALSE(version_entry_for_object({"alpha/1.0.Exe", 3}, "alpha/", folder).has_value());
}

}  // namespace
}  // namespace kolvane
