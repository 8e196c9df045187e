#pragma once
// The application bundle: configuration, the one window, embedded page assets,
// the window icon, package metadata and the permission table of built-in operations.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane::bundle {

struct EmbeddedAsset {
  std::string_view path;                     // "/index.html"
  std::span<const std::uint8_t> compressed;  // brotli stream
};

class EmbeddedAssetTable {
 public:
  // Decompressed bytes of the asset at exactly `path`, or nothing.
  std::optional<std::string> get(std::string_view path) const;
  std::span<const EmbeddedAsset> assets() const;
  // The page's own hashes (none) followed by the global script hash "'sha256-...'".
  std::vector<std::string> script_hashes(std::string_view html_path) const;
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

class PermissionTable {
 public:
  // True when a grant under `operation` ("window.set_size") admits the caller.
  bool allows(std::string_view operation, const CallOrigin& origin) const;
  // Every built-in operation of the shell, by group ("window.set_title" included).
  bool is_builtin(std::string_view operation) const;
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
