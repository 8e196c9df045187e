/*
 * Checks the permission catalogue, the grant table built from the app's grants, and glob matching
 * of window labels. resolve_permission turns identifiers of the form group:allow-op, group:deny-op
 * or default into lists of allowed and denied dotted keys. PermissionTable::resolve takes a pair
 * of permission identifiers and window label patterns and builds a table. In that table, allows()
 * checks an operation key against a CallOrigin, while is_builtin() consults only the catalogue.
 * GlobPattern compiles label patterns with ?, * and bracket classes. It matches by UTF-8 character
 * rather than by byte, and treats ill-formed byte runs as literal parts.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "bundle/bundle.hpp"

namespace kolvane::bundle {
namespace {

// Resolves the app's own grants. On failure it records a test failure carrying the error text and
// returns a default table, so the caller's checks fail instead of dereferencing an empty result.
PermissionTable app_table() {
  auto table = PermissionTable::resolve(app_grants());
  // error() is only streamed when resolve failed, because the ternary never touches it when a
  // table came back.
  EXPECT_TRUE(table.has_value()) << (table ? "" : table.error());
  return table ? std::move(*table) : PermissionTable{};
}

// Fields are window label, webview label and whether the call is local, in the same order the
// origin cases below use.
constexpr CallOrigin kMainPage{"main", "main", true};

// Text before the first dot, for example window for window.inner_size. With no dot, find gives
// npos and substr keeps the whole key.
std::string group_of(std::string_view key) { return std::string(key.substr(0, key.find('.'))); }

TEST(PermissionCatalogue, GroupsHoldTheirOperationsAndDefaultSets) {
  struct Expected {
    std::size_t operations, defaults;
  };
  // Operation count and default-set size per group. The loop below compares each group against its
  // row.
  const std::map<std::string, Expected, std::less<>> expected{
      {"app", {15, 8}},   {"event", {4, 4}},    {"image", {5, 5}},
      {"menu", {22, 22}}, {"path", {8, 8}},     {"resources", {1, 1}},
      {"tray", {12, 12}}, {"webview", {18, 4}}, {"window", {78, 28}},
  };
  std::size_t operations = 0, defaults = 0;
  // The equal count catches an extra group, and the lookup inside the loop catches a group whose
  // name is not expected.
  ASSERT_EQ(catalogue().size(), expected.size());
  for (const auto& group : catalogue()) {
    auto it = expected.find(group.name);
    ASSERT_NE(it, expected.end()) << group.name;
    EXPECT_EQ(group.operations.size(), it->second.operations) << group.name;
    EXPECT_EQ(group.default_set.size(), it->second.defaults) << group.name;
    operations += group.operations.size();
    defaults += group.default_set.size();
  }
  // The rows sum to these totals: operations 15+4+5+22+8+1+12+18+78 = 163, and defaults
  // 8+4+5+22+8+1+12+4+28 = 92.
  EXPECT_EQ(operations, 163u);
  EXPECT_EQ(defaults, 92u);
  // The bare identifier default covers every group's default set, so its allowed list holds as
  // many keys as the default sets together, 92.
  auto umbrella = resolve_permission("default");
  ASSERT_TRUE(umbrella.has_value());
  EXPECT_EQ(umbrella->allowed.size(), 92u);
}

TEST(PermissionCatalogue, EveryOperationHasOneAllowAndOneDenyPermission) {
  std::set<std::string> identifiers;
  for (const auto& group : catalogue()) {
    for (const auto& op : group.operations) {
      // Identifiers use a colon and a verb prefix, while the key they resolve to uses a dot. For
      // example, window:allow-close resolves to window.close.
      const std::string key = std::string(group.name) + "." + std::string(op);
      const std::string base = std::string(group.name) + ":";
      auto allow = resolve_permission(base + "allow-" + std::string(op));
      auto deny = resolve_permission(base + "deny-" + std::string(op));
      ASSERT_TRUE(allow.has_value() && deny.has_value()) << key;
      // An allow identifier yields exactly its one key and no denial; a deny identifier yields the
      // mirror image.
      EXPECT_EQ(allow->allowed, std::vector<std::string>{key});
      EXPECT_TRUE(allow->denied.empty());
      EXPECT_EQ(deny->denied, std::vector<std::string>{key});
      EXPECT_TRUE(deny->allowed.empty());
      identifiers.insert(base + "allow-" + std::string(op));
      identifiers.insert(base + "deny-" + std::string(op));
    }
  }
  // This is twice the 163 operations. The set comes out smaller if any identifier is produced
  // twice, as happens when an operation name repeats inside a group.
  EXPECT_EQ(identifiers.size(), 326u);
}

TEST(PermissionCatalogue, UnknownPermissionsDoNotResolve) {
  // Matching is exact. The cases cover an empty id, a missing colon or operation, an unknown
  // operation or group, a verb other than allow or deny, case changes, a hyphen in place of an
  // underscore, a reversed pair and a leading space.
  for (std::string_view id :
       {"", "window", "window:", "window:allow-", "window:allow-nope", "window:deny-",
        "nope:default", "window:grant-set_size", "Window:default", "window:allow-set-size",
        "window:Allow-close", "default:window", " default"}) {
    auto resolved = resolve_permission(id);
    EXPECT_FALSE(resolved.has_value()) << '"' << id << '"';
    if (!resolved) {
      // The error must quote the identifier. For the empty id, find of an empty string returns 0,
      // so that case always passes.
      EXPECT_NE(resolved.error().find(std::string(id)), std::string::npos);
    }
  }
}

TEST(PermissionTable, AllowedTableHasItsKeysAndGrants) {
  auto table = app_table();
  const auto& allowed = table.allowed();
  // There are 96 keys but 99 grants. The three doubled keys below each carry two grants, which
  // accounts for the extra 3.
  EXPECT_EQ(allowed.size(), 96u);
  std::size_t grants = 0;
  std::set<std::string> doubled;
  std::map<std::string, std::size_t> keys_per_group;
  for (const auto& [key, list] : allowed) {
    grants += list.size();
    if (list.size() > 1) doubled.insert(key);
    ++keys_per_group[group_of(key)];
    for (const auto& grant : list) {
      // Each grant in the app table names exactly one window pattern, main, and no webview
      // pattern; the origin test below depends on this.
      ASSERT_EQ(grant.windows.size(), 1u) << key;
      EXPECT_EQ(grant.windows[0].source(), "main");
      EXPECT_TRUE(grant.webviews.empty());
    }
  }
  EXPECT_EQ(grants, 99u);
  EXPECT_EQ(doubled, (std::set<std::string>{"window.current_monitor", "window.inner_size",
                                            "window.scale_factor"}));
  // These counts sum to 8+4+5+22+8+1+12+4+32 = 96, the size of the allowed map.
  EXPECT_EQ(keys_per_group, (std::map<std::string, std::size_t>{{"app", 8},
                                                                {"event", 4},
                                                                {"image", 5},
                                                                {"menu", 22},
                                                                {"path", 8},
                                                                {"resources", 1},
                                                                {"tray", 12},
                                                                {"webview", 4},
                                                                {"window", 32}}));
}

TEST(PermissionTable, MainPageMayRunWhatThePageNeedsAndNothingElse) {
  auto table = app_table();
  struct Case {
    std::string_view operation;
    bool allowed;
  };
  const Case cases[] = {
      {"event.listen", true},
      {"event.unlisten", true},
      {"event.emit", true},
      {"event.emit_to", true},
      {"window.inner_size", true},
      {"window.scale_factor", true},
      {"window.current_monitor", true},
      {"window.set_size", true},
      {"window.minimize", true},
      {"window.close", true},
      {"window.start_dragging", true},
      {"window.internal_toggle_maximize", true},
      {"window.is_maximized", true},
      {"app.version", true},
      {"webview.toggle_devtools", true},
      // The window group holds these, but the page gets no grant for them.
      {"window.set_title", false},
      {"window.set_position", false},
      {"window.toggle_maximize", false},
      {"window.maximize", false},
      {"window.set_min_size", false},
      {"window.create", false},
      {"webview.create", false},
      {"webview.set_zoom", false},
      {"app.hide", false},
      {"app.set_theme", false},
      // Not built-in operations at all: commands and near misses.
      {"list_products", false},
      {"is_unbranded", false},
      {"window.nope", false},
      {"Window.minimize", false},
      {"window.minimize ", false},
      {"window", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // allows() needs the exact key and a grant for it. Membership in a group or the catalogue
    // alone is not enough, so listed operations without a grant are refused, as are commands and
    // near misses.
    EXPECT_EQ(table.allows(c.operation, kMainPage), c.allowed) << c.operation;
  }
}

TEST(PermissionTable, OnlyTheLocalPageOfWindowMainIsAdmitted) {
  auto table = app_table();
  struct Case {
    CallOrigin origin;
    bool allowed;
  };
  // Only the window label and the local flag decide here. A different webview label still passes,
  // while a non-local call or a window label that differs in case, length or content is refused.
  const Case cases[] = {
      {{"main", "main", true}, true},
      {{"main", "other", true}, true},  // grants name windows only
      {{"main", "main", false}, false},
      {{"other", "main", true}, false},
      {{"Main", "main", true}, false},
      {{"main2", "main", true}, false},
      {{"mai", "main", true}, false},
      {{"", "", true}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table.allows("window.minimize", c.origin), c.allowed)
        << c.origin.window_label << "/" << c.origin.webview_label << " local=" << c.origin.local;
  }
}

TEST(PermissionTable, BuiltinOperationsAreExactlyTheCatalogue) {
  PermissionTable table;  // the catalogue does not depend on the grants
  struct Case {
    std::string_view operation;
    bool builtin;
  };
  // A builtin key has the form group.operation with exactly one dot, both halves non-empty, exact
  // case, and an operation of that very group. tray.set_size fails even though window has
  // set_size.
  const Case cases[] = {
      {"window.set_title", true},
      {"window.internal_toggle_maximize", true},
      {"window.toggle_maximize", true},
      {"event.listen", true},
      {"resources.close", true},
      {"tray.set_show_menu_on_left_click", true},
      {"list_products", false},
      {"window.", false},
      {".set_size", false},
      {"window.set_size.x", false},
      {"WINDOW.set_size", false},
      {"window", false},
      {"window:set_size", false},
      {"tray.set_size", false},
  };
  for (const auto& c : cases) EXPECT_EQ(table.is_builtin(c.operation), c.builtin) << c.operation;
  // Every catalogue key counts as builtin, so the hand-written cases above cannot drift from the
  // catalogue.
  for (const auto& group : catalogue()) {
    for (const auto& op : group.operations) {
      EXPECT_TRUE(table.is_builtin(std::string(group.name) + "." + std::string(op)));
    }
  }
}

TEST(PermissionTable, DefaultTableRefusesEverything) {
  PermissionTable table;
  EXPECT_FALSE(table.allows("event.listen", kMainPage));
  // With no grants the map is empty and every check is refused, which is also the fallback
  // app_table returns.
  EXPECT_TRUE(table.allowed().empty());
}

TEST(PermissionTable, GrantListsWithOtherPatternsAndErrors) {
  constexpr std::string_view permissions[] = {"event:default"};
  constexpr std::string_view windows[] = {"main", "aux-*"};
  // The window pattern aux-* admits aux-1 but not aux, because the star comes after a hyphen that
  // aux lacks.
  auto table = PermissionTable::resolve({permissions, windows});
  ASSERT_TRUE(table.has_value()) << table.error();
  EXPECT_TRUE(table->allows("event.listen", {"aux-1", "", true}));
  EXPECT_FALSE(table->allows("event.listen", {"aux", "", true}));
  // event:default holds only event keys, so the main page gets nothing from the window group.
  EXPECT_FALSE(table->allows("window.minimize", kMainPage));

  constexpr std::string_view bad_pattern[] = {"[main"};
  // One pattern that fails to compile fails the whole resolve rather than being skipped.
  EXPECT_FALSE(PermissionTable::resolve({permissions, bad_pattern}).has_value());
  constexpr std::string_view unknown[] = {"event:default", "window:allow-fly"};
  // An unknown permission anywhere in the list fails the whole list too.
  EXPECT_FALSE(PermissionTable::resolve({unknown, windows}).has_value());
  // The table keeps no denials: granting one must not quietly do nothing.
  constexpr std::string_view deny[] = {"window:deny-close"};
  auto denied = PermissionTable::resolve({deny, windows});
  ASSERT_FALSE(denied.has_value());
  // The error names the offending identifier.
  EXPECT_NE(denied.error().find("window:deny-close"), std::string::npos);
}

TEST(GlobPattern, MatchesLabels) {
  struct Case {
    std::string_view pattern, label;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},     {"main", "Main", false},
      {"main", "main2", false},   {"main", "mai", false},
      {"main", "", false},        {"ma?n", "main", true},
      {"ma?n", "man", false},     {"ma?n", "maiin", false},
      {"?", "é", true},  // one character, two bytes
      {"??", "é", false},         {"m*", "m", true},
      {"m*n", "main", true},      {"m*n", "mainx", false},
      {"*a*", "main", true},      {"*", "", true},
      {"**", "anything", true},   {"", "", true},
      {"", "a", false},           {"a*b*c", "aXbYbZc", true},
      {"a*b", "aXbY", false},     {"*-*-*", "a-b-c", true},
      {"*ab", "aab", true},       {"[mn]ain", "nain", true},
      {"[mn]ain", "pain", false}, {"[!m]ain", "main", false},
      {"[!m]ain", "rain", true},  {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},    {"[!a-z]", "A", true},
      {"[]]", "]", true},         {"[a-]", "-", true},
      {"[*?]", "*", true},        {"[*?]", "x", false},
      {"a\\b", "a\\b", true},     {"main-[0-9]*", "main-7-x", true},
  };
  for (const auto& c : cases) {
    auto glob = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(glob.has_value()) << c.pattern;
    EXPECT_EQ(glob->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
    // source() returns the pattern text exactly as given.
    EXPECT_EQ(glob->source(), c.pattern);
  }
}

// Ill-formed UTF-8 is neither pattern syntax nor any character: each maximal ill-formed part
// stands for its own bytes.
TEST(GlobPattern, IllFormedUtf8IsNeitherSyntaxNorACharacter) {
  struct Case {
    std::string_view pattern, label;
    bool matches;
    // Shown on failure in place of the raw bytes, which would print unreadably.
    const char* why;
  };
  // C1 9B is an overlong "[" and C0 AA an overlong "*".
  const Case cases[] = {
      {"\xC1\x9B"
       "ab]",
       "a", false, "overlong bracket opens no class"},
      {"\xC1\x9B"
       "ab]",
       "\xC1\x9B"
       "ab]",
       true, "it matches its own bytes"},
      {"\xC1\x9B"
       "ab]",
       "[ab]", false, "and not the bracket"},
      {"[[]ab]", "[ab]", true, "a class holding a real bracket"},
      {"[[]ab]",
       "\xC1\x9B"
       "ab]",
       false, "sees no bracket in an overlong one"},
      {"main\xC1\x9B", "main\xC1\x9B", true, "no unclosed class"},
      {"m\xC0\xAA", "mxyz", false, "overlong star is no run"},
      {"m\xC0\xAA", "m\xC0\xAA", true, "it matches its own bytes"},
      {"?", "\xC1\x9B", false, "two ill-formed parts are two characters"},
      {"??", "\xC1\x9B", true, "one per part"},
      {"?", "\xE2\x82", true, "a cut-off sequence is one part"},
      {"\xE2\x82", "\xE2\x83", false, "parts compare by their bytes"},
      {"\xFF", "\xEF\xBF\xBD", false, "not the replacement character"},
      {"\xEF\xBF\xBD", "\xFF", false, "nor the other way round"},
      {"\xC3", "\xC3\x83", false, "not the character of the same value"},
      {"[\xFF]", "\xFF", true, "a class may hold a part"},
      {"[!a]", "\xFF", true, "which a negated class admits"},
      {"[\x01-\xF4\x8F\xBF\xBF]", "\xFF", false, "no range of code points holds one"},
  };
  for (const auto& c : cases) {
    auto glob = GlobPattern::compile(c.pattern);
    // Every pattern here must compile, unlike those in the malformed-class test below.
    ASSERT_TRUE(glob.has_value()) << c.why;
    EXPECT_EQ(glob->matches(c.label), c.matches) << c.why;
  }
}

TEST(GlobPattern, RejectsMalformedClasses) {
  for (std::string_view pattern :
       {"[main", "[", "[]", "[!]", "[z-a]", "x[a-", "[a-\xFF]", "[\xC1\x9B-z]"}) {
    auto glob = GlobPattern::compile(pattern);
    EXPECT_FALSE(glob.has_value()) << pattern;
  }
}

}  // namespace
}  // namespace kolvane::bundle
