/*
 * Builds the application context from constants. The version text is parsed at compile time into
 * major, minor and patch. The permission table is resolved from the program's grants, and the
 * given asset table is moved in. parse_package_version runs the same parser at run time.
 */
#include <limits>
#include <stdexcept>

#include "bundle/bundle.hpp"

namespace kolvane::bundle {
namespace {

constexpr std::string_view kVersion = "0.1.0";

constexpr std::optional<unsigned> parse_number(std::string_view digits) {
  // Rejects empty text and leading zeros such as "01"; a lone "0" is accepted.
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    // Checks before multiplying: with a 32-bit unsigned, 429496729 followed by 6 fails because
    // (4294967295 - 6) / 10 is 429496728.
    if (value > (std::numeric_limits<unsigned>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

constexpr std::optional<PackageVersion> parse_version(std::string_view text) {
  auto first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto major = parse_number(text.substr(0, first));
  auto minor = parse_number(text.substr(first + 1, second - first - 1));
  auto patch = parse_number(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  return PackageVersion{*major, *minor, *patch};
}

constexpr auto kPackageVersion = parse_version(kVersion);
// A bad version text stops the build, so the dereferences in create_app_context need no check.
static_assert(kPackageVersion.has_value(), "the version text must parse");

}  // namespace

std::optional<PackageVersion> parse_package_version(std::string_view text) {
  return parse_version(text);
}

AppContext create_app_context(EmbeddedAssetTable assets) {
  AppConfig config;
  // Set from kVersion so the config and the package numbers always agree.
  config.version = std::string(kVersion);

  PackageMetadata package;
  package.major = kPackageVersion->major;
  package.minor = kPackageVersion->minor;
  package.patch = kPackageVersion->patch;

  auto permissions = PermissionTable::resolve(app_grants());
  // The grants are constants checked at compile time; a failure here is a build defect.
  if (!permissions) throw std::logic_error(permissions.error());

  return AppContext{
      .config = std::move(config),
      .assets = std::move(assets),
      .package = std::move(package),
      .permissions = std::move(*permissions),
      .window_icon = kWindowIconRgba,
  };
}

}  // namespace kolvane::bundle
