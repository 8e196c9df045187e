/*
 * Tests the catalogue helpers that need no network. build_product_entries merges folder ids with
 * root and per-folder information, where a root entry wins over a folder file and missing fields
 * fall back to defaults. folders_without_root_info reports which folders still need their own
 * file. plan_install turns a listing into the files to fetch, relative to the product folder, with
 * an optional launch index, or returns an error text.
 */
#include <gtest/gtest.h>

#include <climits>

#include "commands/catalogue.hpp"

namespace kolvane {
namespace {

TEST(BuildProducts, RootEntryThenFolderFileThenFallbacks) {
  RootInfo root;
  // InfoJson fields in order: name, image, featured, order, store.
  root.products["alpha"] = InfoJson{"Alpha", {}, true, 3, {}};
  root.products["ghost"] = InfoJson{"Ghost", {}, {}, {}, {}};  // no such folder
  std::unordered_map<std::string, InfoJson> own;
  own["alpha"] = InfoJson{"Not used", {}, {}, {}, {}};
  own["beta"] = InfoJson{"", {}, false, -5, {}};

  // alpha takes its root entry and ignores its own file. ghost has no folder, so it is left out.
  // beta has only its own file. gamma falls back: its id becomes the name, its order is INT64_MAX
  // and it is not featured. The empty id still yields an entry.
  const auto products = build_product_entries({"alpha", "beta", "gamma", ""}, root, own);
  ASSERT_EQ(products.size(), 4u);
  EXPECT_EQ(products[0].name, "Alpha");
  EXPECT_TRUE(products[0].featured);
  EXPECT_EQ(products[0].order, 3);
  EXPECT_EQ(products[1].name, "") << "an empty information name stays empty";
  EXPECT_EQ(products[1].order, -5);
  EXPECT_EQ(products[2].id, "gamma");
  EXPECT_EQ(products[2].name, "gamma");
  EXPECT_EQ(products[2].order, INT64_MAX);
  EXPECT_FALSE(products[2].featured);
  EXPECT_FALSE(products[2].image.has_value());
  EXPECT_FALSE(products[2].store.has_value());
  EXPECT_EQ(products[3].id, "");
  EXPECT_EQ(products[3].name, "");
}

TEST(BuildProducts, ImageAndStoreRules) {
  const struct {
    std::optional<std::string> image, store;
    std::optional<std::string> expected_image, expected_store;
  } cases[] = {
      {"   ", " https://s ", std::nullopt, "https://s"},
      {" \xC2\xA0pic.png\n", "http://s", "pic.png", std::nullopt},
      {"", "HTTPS://s", std::nullopt, std::nullopt},
      {"https://i/x.png", "  ", "https://i/x.png", std::nullopt},
      {std::nullopt, "https://", std::nullopt, "https://"},
  };
  for (const auto& c : cases) {
    RootInfo root;
    root.products["p"] = InfoJson{{}, c.image, {}, {}, c.store};
    const auto products = build_product_entries({"p"}, root, {});
    EXPECT_EQ(products[0].image, c.expected_image) << c.image.value_or("<none>");
    EXPECT_EQ(products[0].store, c.expected_store) << c.store.value_or("<none>");
  }
}

TEST(BuildProducts, ResellersFollowRootOrderAndKeepOnlyHttpsSellersOfTheFolder) {
  RootInfo root;
  // Reseller fields: name, url, product ids, payments, order.
  root.resellers = {
      {"First", "https://one", {"alpha", "beta"}, {" Card ", "Card", "", "card", "\t"}, 1},
      {"Plain", "http://two", {"alpha"}, {}, 2},
      {"Capital", "https://three", {"Alpha"}, {}, 3},
      {"", "https://four", {"alpha"}, {}, 4},
  };
  const auto products = build_product_entries({"alpha", "beta"}, root, {});
  // A reseller is kept only with an https url and an exact, case-sensitive folder id, which drops
  // Plain and Capital. Payments are trimmed, empty ones are dropped and repeats after trimming are
  // removed, but case stays distinct, so " Card ", "Card" and "card" become Card and card. An
  // empty reseller name is kept.
  const std::vector<ResellerEntry> alpha{{"First", "https://one", {"Card", "card"}},
                                         {"", "https://four", {}}};
  const std::vector<ResellerEntry> beta{{"First", "https://one", {"Card", "card"}}};
  ASSERT_EQ(products[0].resellers.size(), alpha.size());
  for (std::size_t i = 0; i < alpha.size(); ++i) {
    EXPECT_EQ(products[0].resellers[i].name, alpha[i].name);
    EXPECT_EQ(products[0].resellers[i].url, alpha[i].url);
    EXPECT_EQ(products[0].resellers[i].payments, alpha[i].payments);
  }
  ASSERT_EQ(products[1].resellers.size(), 1u);
  EXPECT_EQ(products[1].resellers[0].payments, beta[0].payments);
}

TEST(FoldersWithoutRootInfo, KeepsFolderOrder) {
  std::unordered_map<std::string, InfoJson> root{{"beta", {}}, {"zeta", {}}};
  // Folders with no key in the root map, in their given order. The check is case-sensitive, so
  // Beta survives even though beta is covered.
  EXPECT_EQ(folders_without_root_info({"gamma", "beta", "alpha", "Beta"}, root),
            (std::vector<std::string>{"gamma", "alpha", "Beta"}));
}

std::vector<std::string> paths(const InstallPlan& plan) {
  std::vector<std::string> out;
  for (const auto& f : plan.files) out.push_back(f.path);
  return out;
}

TEST(PlanInstall, ChoosesFilesAndTheLaunchTarget) {
  // alpha/ and alpha/data/ are folder markers, and alphabet/ does not share the alpha/ prefix.
  // Everything else is kept relative to alpha/.
  const std::vector<r2::ObjectEntry> listing{
      {"alpha/", 0},
      {"alpha/a/1.0.exe", 5},
      {"alpha/b/1.0.exe", 5},
      {"alpha/2.0.exe", 7},
      {"alpha/data/", 0},
      {"alpha/readme.txt", 3},
      {"alpha/win/1.2.0.exe", 9},
      {"alpha/1.0.Exe", 2},
      {"alphabet/1.0.exe", 1},
  };
  const struct {
    const char* label;
    std::optional<std::string> file;
    std::vector<std::string> files;
    std::optional<std::string> target;
  } cases[] = {
      {"no choice installs everything",
       std::nullopt,
       {"a/1.0.exe", "b/1.0.exe", "2.0.exe", "readme.txt", "win/1.2.0.exe", "1.0.Exe"},
       std::nullopt},
      {"empty choice is no choice",
       "",
       {"a/1.0.exe", "b/1.0.exe", "2.0.exe", "readme.txt", "win/1.2.0.exe", "1.0.Exe"},
       std::nullopt},
      {"same last component: the first match starts",
       "b/1.0.exe",
       {"a/1.0.exe", "b/1.0.exe", "readme.txt", "1.0.Exe"},
       "a/1.0.exe"},
      {"backslashes read as slashes",
       "win\\1.2.0.exe",
       {"readme.txt", "win/1.2.0.exe", "1.0.Exe"},
       "win/1.2.0.exe"},
      {"a chosen non-version file", "docs/readme.txt", {"readme.txt", "1.0.Exe"}, "readme.txt"},
  };
  for (const auto& c : cases) {
    const auto plan = plan_install(listing, "alpha", c.file);
    ASSERT_TRUE(plan) << c.label << ": " << plan.error();
    EXPECT_EQ(paths(*plan), c.files) << c.label;
    if (c.target) {
      ASSERT_TRUE(plan->launch_index.has_value()) << c.label;
      EXPECT_EQ(plan->files[*plan->launch_index].path, *c.target) << c.label;
    } else {
      EXPECT_FALSE(plan->launch_index.has_value()) << c.label;
    }
  }
}

TEST(PlanInstall, Failures) {
  const std::vector<r2::ObjectEntry> listing{{"alpha/1.0.exe", 5}, {"alpha/readme.txt", 3}};
  const struct {
    const char* label;
    std::vector<r2::ObjectEntry> objects;
    std::optional<std::string> file;
    std::string error;
  } cases[] = {
      {"no files",
       {{"alpha/", 0}, {"alpha/x/", 0}},
       std::nullopt,
       "No files found in bucket folder 'alpha'"},
      {"unknown version", listing, "2.0.exe",
       "Selected version '2.0.exe' was not found in bucket folder 'alpha'"},
      {"selection shown with slashes", listing, "x\\2.0.exe",
       "Selected version 'x/2.0.exe' was not found in bucket folder 'alpha'"},
      {"a parent piece in a kept file",
       {{"alpha/1.0.exe", 5}, {"alpha/../beta/evil.dll", 3}},
       "1.0.exe",
       "Refusing 'alpha/../beta/evil.dll': it leads outside the product folder"},
  };
  for (const auto& c : cases) {
    const auto plan = plan_install(c.objects, "alpha", c.file);
    ASSERT_FALSE(plan) << c.label;
    EXPECT_EQ(plan.error(), c.error) << c.label;
  }
  // A parent piece in a version file that the choice drops does no harm.
  EXPECT_TRUE(plan_install({{"alpha/1.0.exe", 5}, {"alpha/../2.0.exe", 3}}, "alpha", "1.0.exe"));
}

}  // namespace
}  // namespace kolvane
