/*
 * Turns product lists, version lists and install-progress records into compact JSON text. Each
 * writer builds an ordered_json array or object, so keys come out in the order they are assigned,
 * and hands it to compact_json. Optional text fields are written as null rather than left out.
 */
#include "commands/json_writers.hpp"

#include <nlohmann/json.hpp>

#include "common/json.hpp"

namespace kolvane {
namespace {

using Json = nlohmann::ordered_json;

// Absent values are written as null.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

// Each product becomes one object. Its resellers keep only name, url and payments, in the order
// the entry holds them.
std::string to_json(const std::vector<ProductEntry>& products) {
  Json array = Json::array();
  for (const auto& product : products) {
    Json resellers = Json::array();
    for (const auto& reseller : product.resellers) {
      Json entry = Json::object();
      entry["name"] = reseller.name;
      entry["url"] = reseller.url;
      entry["payments"] = reseller.payments;
      resellers.push_back(std::move(entry));
    }
    Json entry = Json::object();
    entry["id"] = product.id;
    entry["name"] = product.name;
    entry["image"] = optional_text(product.image);
    entry["featured"] = product.featured;
    // The order is written as a plain number, so ProductEntry's default of INT64_MAX appears as
    // that number.
    entry["order"] = product.order;
    entry["store"] = optional_text(product.store);
    entry["resellers"] = std::move(resellers);
    array.push_back(std::move(entry));
  }
  return compact_json(array);
}

std::string to_json(const std::vector<VersionEntry>& versions) {
  Json array = Json::array();
  for (const auto& version : versions) {
    Json entry = Json::object();
    entry["file"] = version.file;
    entry["path"] = version.path;
    entry["size"] = version.size;
    entry["downloaded"] = version.downloaded;
    array.push_back(std::move(entry));
  }
  return compact_json(array);
}

// These field names are the keys the page receives for each progress event.
std::string to_json(const InstallProgress& progress) {
  Json entry = Json::object();
  entry["product_id"] = progress.product_id;
  entry["phase"] = progress.phase;
  entry["index"] = progress.index;
  entry["total_files"] = progress.total_files;
  entry["current_file"] = progress.current_file;
  entry["file_bytes_done"] = progress.file_bytes_done;
  entry["file_bytes_total"] = progress.file_bytes_total;
  return compact_json(entry);
}

}  // namespace kolvane
