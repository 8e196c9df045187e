#pragma once
// The application bundle: configuration, the one window, embedded page assets,
// the window icon, package metadata and the permission table of built-in operations.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace kolvane::bundle {

struct EmbeddedAsset {
  std::string_view path;                     // "/index.html"
  std::span<const std::uint8_t> compressed;  // brotli stream
};

class EmbeddedAssetTable {
 public:
  EmbeddedAssetTable() = default;
  // Refers to constant data; nothing is copied.
  EmbeddedAssetTable(std::span<const EmbeddedAsset> assets,
                     std::span<const std::string_view> global_script_hashes);

  // Decompressed bytes of the asset at exactly `path`, or nothing (also for a corrupt stream).
  std::optional<std::string> get(std::string_view path) const;
  std::span<const EmbeddedAsset> assets() const;
  // The page's own hashes (none) followed by the global script hash "'sha256-...'".
  std::vector<std::string> script_hashes(std::string_view html_path) const;

 private:
  std::span<const EmbeddedAsset> assets_;
  std::span<const std::string_view> global_script_hashes_;
};
EmbeddedAssetTable embedded_assets();

struct WindowSettings {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Kolvane";
  double width = 880, height = 500;
  double min_width = 640, min_height = 450;
  bool center = true, transparent = true, decorations = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  // Window-shell defaults that whoever builds the window has to decide.
  std::optional<double> max_width, max_height;
  bool visible = true, focus = true, focusable = true, shadow = true;
  bool maximized = false, fullscreen = false, always_on_top = false, skip_taskbar = false;
};

struct AppConfig {
  std::string product_name = "Kolvane";
  std::string version = "0.1.0";
  std::string identifier = "com.kolvane.loader";
  std::vector<WindowSettings> windows{WindowSettings{}};
  std::string frontend_dist = "../dist";
  std::string dev_url = "http://localhost:1420";
  std::vector<std::string> bundle_icons{"icons/icon.ico", "icons/icon.png"};
};

struct PackageVersion {
  unsigned major = 0, minor = 0, patch = 0;
};
// "MAJOR.MINOR.PATCH" in plain decimal (no leading zeros, no pre-release or build part).
std::optional<PackageVersion> parse_package_version(std::string_view text);

struct PackageMetadata {
  std::string name = "Kolvane";
  unsigned major = 0, minor = 1, patch = 0;
  std::string authors = "Kolvane";
  std::string description = "Kolvane loader";
  std::string package_name = "kolvane-loader";
};

struct CallOrigin {
  std::string_view window_label;   // "main"
  std::string_view webview_label;  // "main"
  bool local = false;              // the page is one of our embedded pages
};

// A glob over labels: "?" is any one character, "*" any run of characters, "[...]" a class of
// characters ("[!...]" negated, "a-z" a range, a leading "]" literal); all else is literal.
class GlobPattern {
 public:
  static Result<GlobPattern> compile(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& source() const { return source_; }

 private:
  struct Token {
    enum Kind : std::uint8_t { kLiteral, kAnyOne, kAnyRun, kClass } kind = kLiteral;
    char32_t literal = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
    bool matches(char32_t c) const;
  };
  std::string source_;
  std::vector<Token> tokens_;
};

// The shell's built-in operations of one group. Every operation has an allow permission
// "<group>:allow-<operation>" and a deny permission "<group>:deny-<operation>".
struct PermissionGroup {
  std::string_view name;                          // "window"
  std::span<const std::string_view> operations;   // "set_size", ...
  std::span<const std::string_view> default_set;  // operations whose allow permission it holds
};

// Every group, in a fixed order; the umbrella default set ("default") is the groups' default
// sets in this order.
std::span<const PermissionGroup> catalogue();

// One allow or deny permission, resolved to the operations ("<group>.<operation>") it names.
struct ResolvedPermission {
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
};
// "default", "<group>:default", "<group>:allow-<op>" or "<group>:deny-<op>".
Result<ResolvedPermission> resolve_permission(std::string_view identifier);

// A grant admits calls from the program's own embedded pages only; no grant names a remote page.
struct Grant {
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  bool admits(const CallOrigin& origin) const;
};

// Permissions granted together to the pages of the windows matching `windows`.
struct GrantList {
  std::span<const std::string_view> permissions;
  std::span<const std::string_view> windows;
};
// The program's own grants: the umbrella default set plus the window operations of the
// page's title bar and width fitting, for the local page of window "main".
GrantList app_grants();

class PermissionTable {
 public:
  using AllowedTable = std::map<std::string, std::vector<Grant>, std::less<>>;

  PermissionTable() = default;  // refuses everything
  explicit PermissionTable(AllowedTable allowed) : allowed_(std::move(allowed)) {}
  // One grant per allow permission per operation, duplicates kept; each grant compiles its
  // own copy of the window patterns.
  static Result<PermissionTable> resolve(const GrantList& grants);

  // True when a grant under `operation` ("window.set_size") admits the caller.
  bool allows(std::string_view operation, const CallOrigin& origin) const;
  // Every built-in operation of the shell, by group ("window.set_title" included).
  bool is_builtin(std::string_view operation) const;
  const AllowedTable& allowed() const { return allowed_; }

 private:
  AllowedTable allowed_;
};

inline constexpr std::size_t kIconPixels = 32 * 32 * 4;
extern const std::array<std::uint8_t, kIconPixels> kWindowIconRgba;  // 32 x 32 RGBA, rows top down

struct AppContext {
  AppConfig config;
  EmbeddedAssetTable assets;
  PackageMetadata package;
  PermissionTable permissions;
  std::span<const std::uint8_t> window_icon;  // kWindowIconRgba
};

AppContext create_app_context(EmbeddedAssetTable assets);

}  // namespace kolvane::bundle
