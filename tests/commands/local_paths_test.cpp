/*
 * Tests the path helpers. join_path appends text to a base with one slash between. stays_inside
 * refuses any '..' piece or NUL. product_dir builds data/com.kolvane.loader/products/<id> and
 * refuses ids that do not name a plain folder below products.
 */
#include <gtest/gtest.h>

#include "commands/local_paths.hpp"

namespace kolvane {
namespace {

// The handle's local_data_dir callback returns the given folder, or nothing to model an unknown
// data folder.
AppHandle app_with_data_dir(std::optional<std::filesystem::path> dir) {
  AppHandle app;
  app.local_data_dir = [dir] { return dir; };
  return app;
}

TEST(JoinPath, AppendsTextWithOneSlash) {
  const struct {
    const char* base;
    const char* piece;
    const char* joined;
  } cases[] = {
      {"/d", "alpha", "/d/alpha"},
      {"/d/", "alpha", "/d/alpha"},
      {"", "alpha", "alpha"},
      {"/d", "", "/d/"},
      {"/d", "/etc", "/d//etc"},  // never replaces the base
      {"/d", "old/1.2.exe", "/d/old/1.2.exe"},
      {"/d", "a\\b", "/d/a\\b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_path(c.base, c.piece).native(), c.joined) << c.base << " + " << c.piece;
  }
}

TEST(StaysInside, RefusesParentPiecesAndNul) {
  using namespace std::string_literals;
  // Only a whole piece equal to '..' counts, so dots inside a name and backslashes are plain
  // characters.
  for (const std::string inside :
       {"a", "a/b", "", "a//b", "/a", "...", "..a", "a..", "./a", "a\\..\\b"}) {
    EXPECT_TRUE(stays_inside(inside)) << inside;
  }
  for (const std::string& outside :
       std::vector<std::string>{"..", "../a", "a/..", "a/../../b", "a/..//b", "x\0y"s}) {
    EXPECT_FALSE(stays_inside(outside)) << outside;
  }
}

TEST(ProductDir, BuildsTheLayoutBelowTheDataFolder) {
  const auto app = app_with_data_dir("/home/u/.local/share");
  const struct {
    const char* id;
    const char* path;
  } cases[] = {
      {"alpha", "/home/u/.local/share/com.kolvane.loader/products/alpha"},
      {"a/b", "/home/u/.local/share/com.kolvane.loader/products/a/b"},
      {"...", "/home/u/.local/share/com.kolvane.loader/products/..."},
      {".a/b.", "/home/u/.local/share/com.kolvane.loader/products/.a/b."},
      {"with blank", "/home/u/.local/share/com.kolvane.loader/products/with blank"},
  };
  // Ids with a slash give nested folders, and names made only of dots other than '..' are
  // accepted.
  for (const auto& c : cases) {
    const auto dir = product_dir(app, c.id);
    ASSERT_TRUE(dir) << c.id << ": " << dir.error();
    EXPECT_EQ(dir->native(), c.path);
  }
}

TEST(ProductDir, FailsWithoutDataFolderAndRefusesIdsThatAreNoFolderBelowProducts) {
  const auto missing = product_dir(app_with_data_dir(std::nullopt), "alpha");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "unknown path");
  // A default-constructed handle fails the same way as a callback that returns nothing.
  EXPECT_EQ(product_dir(AppHandle{}, "alpha").error(), "unknown path");

  const auto app = app_with_data_dir("/d");
  // "." and "" name the products folder itself: "./alpha/1.0.exe" would land in alpha's folder.
  for (const std::string& id :
       std::vector<std::string>{"..", "../x", "a/../../x", "/etc", std::string("a\0b", 3), ".", "",
                                "./alpha", "a/.", "a//b", "a/", "/"}) {
    // Besides '..' and NUL, ids are refused when they are absolute, empty, or hold an empty or '.'
    // piece, since these name the products folder itself or more than one plain folder below it.
    const auto dir = product_dir(app, id);
    ASSERT_FALSE(dir) << id;
    EXPECT_EQ(dir.error(),
              "Refusing product id '" + id + "': it leads outside the products folder");
  }
}

}  // namespace
}  // namespace kolvane
