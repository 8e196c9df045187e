#pragma once
// Version files: which object keys name a version, the numbers a name carries, and the
// newest-first order of the version list.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "commands/version_list.hpp"
#include "r2/client.hpp"

namespace kolvane {

// True when the key's name is digits and dots followed by exactly ".exe" or ".EXE", and the
// key read as a Windows path (drive, network and device prefixes) ends in that ".exe" name.
bool is_version_named_exe(std::string_view key);

// Every maximal run of ASCII digits that fits in 32 bits, in order.
std::vector<std::uint32_t> version_numbers(std::string_view name);

// True when a goes before b: higher numbers first, then the byte-wise greater name.
bool compare_versions(std::string_view a, std::string_view b);

// Stable, by each entry's file name.
void sort_versions(std::vector<VersionEntry>& versions);

// The entry for one listed object of a product, or nothing when its key names no version
// file. `prefix` is the product id followed by '/'; `product_folder` is where it is installed.
std::optional<VersionEntry> version_entry_for_object(const r2::ObjectEntry& object,
                                                     std::string_view prefix,
                                                     const std::filesystem::path& product_folder);

}  // namespace kolvane
