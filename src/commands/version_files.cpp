/*
 * Recognises version-named Windows executables among bucket keys, orders them, and describes each
 * one for the version list. A key qualifies when, read as a Windows path, it ends in a ".exe" name
 * in any case. Its last '/'-separated name must also hold only digits and dots before ".exe" or
 * ".EXE". version_entry_for_object then derives the relative path and file name, and checks
 * whether a non-empty copy is already on disk. sort_versions puts the highest version first by
 * comparing the number runs in the file names.
 */
#include "commands/version_files.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "commands/local_paths.hpp"
#include "platform/platform.hpp"

namespace kolvane {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Splits off the next component: up to the next separator (a backslash only when verbatim).
std::string_view take_component(std::string_view& rest, bool verbatim) {
  // In normal mode both '/' and '\' end a component. Removing the separator as well lets the next
  // call start just after it.
  std::size_t end = 0;
  while (end < rest.size() && !(verbatim ? rest[end] == '\\' : is_separator(rest[end]))) ++end;
  const auto component = rest.substr(0, end);
  // At the end of the text there is no separator to skip, so rest becomes empty.
  rest.remove_prefix(end < rest.size() ? end + 1 : end);
  return component;
}

// The last component of the key read as a Windows path, or nothing when the path has no
// name after its prefix (or ends in "..").
std::optional<std::string_view> windows_file_name(std::string_view path) {
  bool verbatim = false;
  // Paths starting with two separators are UNC, verbatim or device paths. Their server, share or
  // device prefix is skipped, so it never counts as the file name.
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    std::string_view rest = path.substr(2);
    if (rest.size() >= 2 && rest[0] == '?' && is_separator(rest[1])) {
      // \\?\UNC\server\share or \\?\anything: the rest separates with backslashes only.
      verbatim = true;
      rest.remove_prefix(2);
      // For \\?\UNC\srv\share\a.exe the two calls drop srv and share, leaving a.exe.
      if (rest.size() >= 4 && rest.substr(0, 3) == "UNC" && rest[3] == '\\') {
        rest.remove_prefix(4);
        take_component(rest, true);
        take_component(rest, true);
      } else {
        take_component(rest, true);
      }
      path = rest;
    } else if (rest.size() >= 2 && rest[0] == '.' && is_separator(rest[1])) {
      rest.remove_prefix(2);
      take_component(rest, false);  // the device name
      path = rest;
    } else {
      std::string_view after = rest;
      const auto server = take_component(after, false);
      const auto share = take_component(after, false);
      // A "//server" path without a share keeps the whole text, so its pieces are read as ordinary
      // components.
      if (!server.empty() && !share.empty()) path = after;
    }
  } else if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
    // A drive prefix is dropped, so "C:app.exe" yields "app.exe".
    path.remove_prefix(2);
  }
  std::optional<std::string_view> last;
  while (!path.empty()) {
    const auto component = take_component(path, verbatim);
    // Empty and "." components are skipped, so "a.exe/" and "a.exe/." still name "a.exe".
    if (component.empty() || component == ".") continue;
    last = component;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

bool has_exe_extension(std::string_view key) {
  const auto name = windows_file_name(key);
  if (!name) return false;
  const auto dot = name->rfind('.');
  // A name whose only dot is its first character, such as ".exe", has no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  const auto extension = name->substr(dot + 1);
  return extension.size() == 3 && ascii_lower(extension[0]) == 'e' &&
         ascii_lower(extension[1]) == 'x' && ascii_lower(extension[2]) == 'e';
}

bool has_version_name(std::string_view key) {
  const auto slash = key.rfind('/');
  const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  // At least one character must come before the four-character suffix: "1.exe" passes, ".exe" does
  // not.
  if (name.size() < 5) return false;
  const auto suffix = name.substr(name.size() - 4);
  // Only an all-lower or all-upper suffix passes, so "1.0.Exe" is refused even though
  // has_exe_extension accepts it.
  if (suffix != ".exe" && suffix != ".EXE") return false;
  return std::all_of(name.begin(), name.end() - 4,
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

// Both readings must agree. The Windows path reading finds the extension, and the '/' reading
// checks that the name holds only digits and dots.
bool is_version_named_exe(std::string_view key) {
  return has_exe_extension(key) && has_version_name(key);
}

std::vector<std::uint32_t> version_numbers(std::string_view name) {
  std::vector<std::uint32_t> numbers;
  std::size_t i = 0;
  while (i < name.size()) {
    // Any non-digit separates numbers, so "1.10.2.exe" gives 1, 10, 2.
    if (name[i] < '0' || name[i] > '9') {
      ++i;
      continue;
    }
    std::uint64_t value = 0;
    bool fits = true;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
      // Once a run passes 32 bits, its remaining digits are still consumed, but the whole run is
      // dropped. "1.99999999999.2" therefore gives 1, 2.
      if (!fits) continue;
      value = value * 10 + static_cast<std::uint64_t>(name[i] - '0');
      if (value > std::numeric_limits<std::uint32_t>::max()) fits = false;
    }
    if (fits) numbers.push_back(static_cast<std::uint32_t>(value));
  }
  return numbers;
}

bool compare_versions(std::string_view a, std::string_view b) {
  const auto numbers_a = version_numbers(a);
  const auto numbers_b = version_numbers(b);
  const auto length = std::max(numbers_a.size(), numbers_b.size());
  for (std::size_t i = 0; i < length; ++i) {
    // Missing numbers count as zero, so "1.exe" and "1.0.exe" tie on numbers and fall back to
    // comparing text.
    const std::uint32_t x = i < numbers_a.size() ? numbers_a[i] : 0;
    const std::uint32_t y = i < numbers_b.size() ? numbers_b[i] : 0;
    // Larger numbers come first, so "10.exe" sorts before "2.exe".
    if (x != y) return x > y;
  }
  // Ties are broken by bytes, descending. "1.exe" comes before "1.0.exe" because 'e' is greater
  // than '0'.
  return a > b;
}

void sort_versions(std::vector<VersionEntry>& versions) {
  if (versions.size() < 2) return;
  std::stable_sort(versions.begin(), versions.end(),
                   [](const auto& a, const auto& b) { return compare_versions(a.file, b.file); });
}

std::optional<VersionEntry> version_entry_for_object(const r2::ObjectEntry& object,
                                                     std::string_view prefix,
                                                     const std::filesystem::path& product_folder) {
  if (!is_version_named_exe(object.key)) return std::nullopt;
  VersionEntry entry;
  const std::string_view key = object.key;
  // With prefix "game/", the key "game/v/1.2.exe" gives path "v/1.2.exe" and file "1.2.exe". A key
  // without the prefix keeps the whole key as its path.
  entry.path = std::string(key.starts_with(prefix) ? key.substr(prefix.size()) : key);
  const auto slash = entry.path.rfind('/');
  entry.file = slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
  entry.size = object.size;
  // A path that would lead outside the product folder is never looked at on disk.
  if (stays_inside(entry.path)) {
    const auto status = platform::file_status(join_path(product_folder, entry.path));
    // An empty object counts as downloaded once any regular file is present; otherwise the local
    // file must be non-empty. Paths refused by stays_inside skip this check and keep the entry's
    // default.
    entry.downloaded = status && status->is_regular && (object.size == 0 || status->size != 0);
  }
  return entry;
}

}  // namespace kolvane
