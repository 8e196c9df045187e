/*
 * Builds a fixed catalogue of permission groups, each pairing operation names with a default
 * subset, plus the program's own grant list, and checks both with static_assert so a bad name
 * fails the build. resolve_permission turns an identifier such as "default", "window:default" or
 * "window:allow-close" into dotted "group.operation" keys. PermissionTable::resolve runs it over a
 * grant list and attaches compiled window patterns to each key. allows then finds the key and asks
 * its grants whether the call origin qualifies. is_builtin only consults the catalogue, never the
 * grants.
 */
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "bundle/bundle.hpp"

namespace kolvane::bundle {
namespace {

using Names = std::string_view;

constexpr Names kAppOperations[] = {
    "version",
    "name",
    "shell_version",
    "identifier",
    "package_type",
    "register_listener",
    "remove_listener",
    "supports_multiple_windows",
    "hide",
    "show",
    "default_window_icon",
    "list_data_stores",
    "remove_data_store",
    "set_theme",
    "set_dock_visibility",
};
// Every name here must also appear in kAppOperations; catalogue_is_consistent rejects a default
// that is not one of the group's operations.
constexpr Names kAppDefaults[] = {
    "version",         "name",
    "shell_version",   "identifier",
    "package_type",    "register_listener",
    "remove_listener", "supports_multiple_windows",
};

constexpr Names kEventOperations[] = {"listen", "unlisten", "emit", "emit_to"};

constexpr Names kImageOperations[] = {"from_pixels", "from_bytes", "from_path", "pixels", "size"};

constexpr Names kMenuOperations[] = {
    "new",
    "append",
    "prepend",
    "insert",
    "remove",
    "remove_at",
    "items",
    "get",
    "popup",
    "create_default",
    "set_as_app_menu",
    "set_as_window_menu",
    "text",
    "set_text",
    "is_enabled",
    "set_enabled",
    "set_accelerator",
    "set_as_macos_windows_menu",
    "set_as_macos_help_menu",
    "is_checked",
    "set_checked",
    "set_icon",
};

constexpr Names kPathOperations[] = {
    "resolve_directory", "resolve", "normalize", "join",
    "dirname",           "extname", "basename",  "is_absolute",
};

constexpr Names kResourcesOperations[] = {"close"};

constexpr Names kTrayOperations[] = {
    "new",
    "get_by_id",
    "remove_by_id",
    "set_icon",
    "set_menu",
    "set_tooltip",
    "set_title",
    "set_visible",
    "set_temp_dir_path",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_show_menu_on_left_click",
};

constexpr Names kWebviewOperations[] = {
    "list_all",
    "position",
    "size",
    "toggle_devtools",
    "create",
    "create_window",
    "close",
    "hide",
    "show",
    "print",
    "reparent",
    "clear_all_browsing_data",
    "set_position",
    "set_size",
    "set_focus",
    "set_zoom",
    "set_background_color",
    "set_auto_resize",
};
constexpr Names kWebviewDefaults[] = {"list_all", "position", "size", "toggle_devtools"};

constexpr Names kWindowOperations[] = {
    // Readers and the drag region's toggle: the default set.
    "list_all",
    "scale_factor",
    "inner_position",
    "outer_position",
    "inner_size",
    "outer_size",
    "is_fullscreen",
    "is_minimized",
    "is_maximized",
    "is_focused",
    "is_decorated",
    "is_resizable",
    "is_maximizable",
    "is_minimizable",
    "is_closable",
    "is_visible",
    "is_enabled",
    "title",
    "current_monitor",
    "primary_monitor",
    "monitor_from_point",
    "available_monitors",
    "cursor_position",
    "theme",
    "is_always_on_top",
    "activity_name",
    "scene_identifier",
    "internal_toggle_maximize",
    // Actions.
    "create",
    "destroy",
    "show",
    "hide",
    "center",
    "minimize",
    "maximize",
    "unmaximize",
    "unminimize",
    "toggle_maximize",
    "close",
    "request_user_attention",
    "start_dragging",
    "start_resize_dragging",
    // Setters.
    "set_title",
    "set_position",
    "set_size",
    "set_size_constraints",
    "set_min_size",
    "set_max_size",
    "set_resizable",
    "set_maximizable",
    "set_minimizable",
    "set_closable",
    "set_decorations",
    "set_shadow",
    "set_effects",
    "set_always_on_top",
    "set_always_on_bottom",
    "set_content_protected",
    "set_focus",
    "set_focusable",
    "set_enabled",
    "set_fullscreen",
    "set_simple_fullscreen",
    "set_icon",
    "set_overlay_icon",
    "set_badge_count",
    "set_badge_label",
    "set_progress_bar",
    "set_theme",
    "set_title_bar_style",
    "set_background_color",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_ignore_cursor_events",
    "set_skip_taskbar",
    "set_visible_on_all_workspaces",
};
// The first 28 entries of kWindowOperations, list_all through internal_toggle_maximize. Inserting
// a name above the "Actions" comment silently shifts this set, because the consistency check only
// proves the defaults are members, not which ones they are.
constexpr std::span<const Names> kWindowDefaults{kWindowOperations, 28};

// Groups whose defaults are their whole operation list pass the same array twice. find_group
// returns the first group with a matching name, so names must be distinct; catalogue_is_consistent
// enforces this.
constexpr PermissionGroup kGroups[] = {
    {"app", kAppOperations, kAppDefaults},
    {"event", kEventOperations, kEventOperations},
    {"image", kImageOperations, kImageOperations},
    {"menu", kMenuOperations, kMenuOperations},
    {"path", kPathOperations, kPathOperations},
    {"resources", kResourcesOperations, kResourcesOperations},
    {"tray", kTrayOperations, kTrayOperations},
    {"webview", kWebviewOperations, kWebviewDefaults},
    {"window", kWindowOperations, kWindowDefaults},
};

// "default" expands to every group's defaults; the rest each allow one window operation.
// inner_size, scale_factor and current_monitor are already window defaults, so their keys receive
// a second, identical Grant rather than an error.
constexpr Names kAppPermissions[] = {
    "default",
    "window:allow-minimize",
    "window:allow-close",
    "window:allow-set_size",
    "window:allow-start_dragging",
    "window:allow-inner_size",
    "window:allow-scale_factor",
    "window:allow-current_monitor",
};
// Compiled as glob patterns into every grant; a name without '?', '*' or '[' matches only that
// exact label.
constexpr Names kAppWindows[] = {"main"};

// Linear scan in catalogue order; an unknown or empty name gives nullptr.
constexpr const PermissionGroup* find_group(std::string_view name) {
  for (const auto& group : kGroups) {
    if (group.name == name) return &group;
  }
  return nullptr;
}

// Exact, case-sensitive comparison against the group's full operation list, not just its defaults.
constexpr bool has_operation(const PermissionGroup& group, std::string_view operation) {
  return std::find(group.operations.begin(), group.operations.end(), operation) !=
         group.operations.end();
}

// The group-name check works because find_group returns the first match: a second group with a
// repeated name would not find itself. Operation uniqueness uses a quadratic scan, which is
// affordable only because it runs at compile time.
constexpr bool catalogue_is_consistent() {
  for (const auto& group : kGroups) {
    if (find_group(group.name) != &group) return false;
    for (std::size_t i = 0; i < group.operations.size(); ++i) {
      const auto& op = group.operations[i];
      if (op.empty()) return false;
      for (std::size_t j = 0; j < i; ++j) {
        if (group.operations[j] == op) return false;
      }
    }
    for (const auto& op : group.default_set) {
      if (!has_operation(group, op)) return false;
    }
  }
  return true;
}
static_assert(catalogue_is_consistent(), "duplicate, empty or unknown operation in a group");

// The grants of the program are compile-time constants; they have to name real permissions.
constexpr bool names_permission(std::string_view id) {
  // Parses the same way resolve_permission does, and the two must stay in step. It also accepts
  // "deny-" names; PermissionTable::resolve is what refuses those at run time.
  if (id == "default") return true;
  auto colon = id.find(':');
  if (colon == std::string_view::npos) return false;
  const auto* group = find_group(id.substr(0, colon));
  if (group == nullptr) return false;
  auto rest = id.substr(colon + 1);
  if (rest == "default") return true;
  for (std::string_view prefix : {"allow-", "deny-"}) {
    if (rest.starts_with(prefix)) return has_operation(*group, rest.substr(prefix.size()));
  }
  return false;
}
// Applies names_permission to each entry, so a misspelt grant such as "window:allow-clsoe" stops
// compilation.
static_assert(std::all_of(std::begin(kAppPermissions), std::end(kAppPermissions),
                          names_permission));

// "window" and "close" give "window.close", the key form that allows looks up and is_builtin
// splits at its first dot.
std::string key_of(std::string_view group, std::string_view operation) {
  std::string key;
  key.reserve(group.size() + 1 + operation.size());
  key.append(group).append(".").append(operation);
  return key;
}

// Appends in default-set order and does not deduplicate keys already in `out`.
void add_defaults(const PermissionGroup& group, std::vector<std::string>& out) {
  for (const auto& op : group.default_set) out.push_back(key_of(group.name, op));
}

}  // namespace

std::span<const PermissionGroup> catalogue() { return kGroups; }

GrantList app_grants() { return GrantList{kAppPermissions, kAppWindows}; }

// Splits at the first colon, so "window:allow-a:b" looks for an operation named "a:b" and fails.
// "window:deny-close" yields denied = ["window.close"] and an empty allowed list; every
// unrecognised shape gives the same "unknown permission" failure.
Result<ResolvedPermission> resolve_permission(std::string_view identifier) {
  ResolvedPermission resolved;
  if (identifier == "default") {
    for (const auto& group : kGroups) add_defaults(group, resolved.allowed);
    return resolved;
  }
  auto unknown = [&] { return fail("unknown permission \"" + std::string(identifier) + "\""); };
  auto colon = identifier.find(':');
  if (colon == std::string_view::npos) return unknown();
  const auto* group = find_group(identifier.substr(0, colon));
  if (group == nullptr) return unknown();
  auto rest = identifier.substr(colon + 1);
  if (rest == "default") {
    add_defaults(*group, resolved.allowed);
    return resolved;
  }
  // Each prefix is paired with the list it fills, so allow and deny share one lookup path. The
  // prefixes cannot both match, so their order does not matter.
  for (auto [prefix, list] : {std::pair{std::string_view("allow-"), &resolved.allowed},
                              std::pair{std::string_view("deny-"), &resolved.denied}}) {
    if (rest.starts_with(prefix)) {
      auto op = rest.substr(prefix.size());
      if (!has_operation(*group, op)) return unknown();
      list->push_back(key_of(group->name, op));
      return resolved;
    }
  }
  return unknown();
}

// Non-local origins are refused before any pattern is tried. Otherwise one matching window pattern
// or one matching webview pattern is enough, and an empty pattern list matches nothing.
bool Grant::admits(const CallOrigin& origin) const {
  if (!origin.local) return false;
  auto matches = [](const std::vector<GlobPattern>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const GlobPattern& p) { return p.matches(label); });
  };
  return matches(windows, origin.window_label) || matches(webviews, origin.webview_label);
}

// Stops at the first unknown permission, denial or bad pattern. Each allowed key gets its own
// Grant, with the window patterns compiled again for it. A single "default" therefore compiles the
// pattern list once per default operation.
Result<PermissionTable> PermissionTable::resolve(const GrantList& grants) {
  AllowedTable allowed;
  for (const auto& id : grants.permissions) {
    auto permission = resolve_permission(id);
    if (!permission) return fail(std::move(permission).error());
    // The table keeps no denials, so a deny in a grant list would silently be lost.
    if (!permission->denied.empty()) {
      return fail("deny permission \"" + std::string(id) + "\" cannot be granted");
    }
    for (const auto& key : permission->allowed) {
      Grant grant;
      for (const auto& pattern : grants.windows) {
        auto compiled = GlobPattern::compile(pattern);
        if (!compiled) return fail(std::move(compiled).error());
        grant.windows.push_back(std::move(*compiled));
      }
      allowed[key].push_back(std::move(grant));
    }
  }
  return PermissionTable(std::move(allowed));
}

// Operations with no entry in the table are refused, whether or not they exist in the catalogue.
bool PermissionTable::allows(std::string_view operation, const CallOrigin& origin) const {
  auto it = allowed_.find(operation);
  if (it == allowed_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const Grant& grant) { return grant.admits(origin); });
}

// Splits at the first dot: "window.set_title" is builtin, while "window" or "nosuch.close" is not.
// The answer does not depend on what has been granted.
bool PermissionTable::is_builtin(std::string_view operation) const {
  auto dot = operation.find('.');
  if (dot == std::string_view::npos) return false;
  const auto* group = find_group(operation.substr(0, dot));
  return group != nullptr && has_operation(*group, operation.substr(dot + 1));
}

}  // namespace kolvane::bundle
