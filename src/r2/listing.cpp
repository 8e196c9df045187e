#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "r2/client.hpp"
#include "r2/http_client.hpp"
#include "r2/signing.hpp"
#include "r2/text.hpp"

namespace kolvane::r2 {
namespace {

// Folders per thread of fetch_info_files, and the most threads it uses (never more than the
// machine has cores): enough to spread the TLS work of a thousand reads, few enough to stay a
// small fixed pool.
constexpr std::size_t kFoldersPerReadThread = 128;
constexpr std::size_t kReadThreads = 8;

struct Response {
  long status = 0;
  std::string body;
};

Result<Response> send(const HttpClient& client, std::string_view path, const QueryPairs& query,
                      bool read_refused_body) {
  auto request = signed_get(client, path, query);
  if (!request) return fail(std::move(request).error());
  Exchange exchange;
  exchange.read_refused_body = read_refused_body;
  if (auto prepared = prepare(exchange, client, *request); !prepared) {
    return fail(std::move(prepared).error());
  }
  auto status = perform(client, exchange);
  if (!status) return fail(std::move(status).error());
  return Response{*status, std::move(std::get<StringBody>(exchange.body).bytes)};
}

// Pages through a listing; `take_page` appends one page's entries. `what` names the listing in
// the error for a server that hands out a continuation token twice, which would never end.
template <class TakePage>
Result<void> list_pages(const HttpClient& client, QueryPairs base_query, std::string_view what,
                        TakePage take_page) {
  std::optional<std::string> token;
  std::unordered_set<std::string> used_tokens;
  while (true) {
    QueryPairs query = base_query;
    if (token) query.emplace_back("continuation-token", *token);
    auto response = send(client, bucket_root(), query, true);
    if (!response) return fail(std::move(response).error());
    const std::string text = utf8_lossy(response->body);
    if (!is_success(response->status)) {
      return fail("R2 list failed (" + status_text(response->status) + "): " + text);
    }
    take_page(text);
    if (xml_first(text, "IsTruncated") != "true") return {};
    token = xml_first(text, "NextContinuationToken");
    if (!token) return {};
    if (!used_tokens.insert(*token).second) {
      return fail("R2 list failed: the server repeated a continuation token while listing " +
                  std::string(what) + ", so the listing would never end");
    }
  }
}

// One information-file read of a worker: its exchange (whose easy handle is reused from read to
// read) and the position of its folder.
struct Slot {
  Exchange exchange;
  std::size_t index = 0;
};

// Takes folders from `next` until none is left, with at most `width` reads in flight on its own
// lane and never more than `limit` over every read of the process.
void read_info_files(const HttpClient& client, std::vector<FolderInfo>& results,
                     std::atomic<std::size_t>& next, std::size_t width, std::size_t limit) {
  auto lane = Lane::take(client);
  if (!lane) return;  // the other workers take the folders
  CURLM* multi = lane->multi();
  // Connections of finished reads stay for the next ones, here and in later calls.
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(width));
  SocketDriver driver(multi);
  if (driver.problem()) return;
  std::vector<std::unique_ptr<Slot>> slots;
  std::vector<Slot*> idle;
  std::size_t busy = 0;

  auto finish = [&](Slot& slot, CURLcode code) {
    curl_multi_remove_handle(multi, slot.exchange.transfer.easy.get());
    client.reads_in_flight.fetch_sub(1);
    --busy;
    idle.push_back(&slot);
    auto status = outcome(slot.exchange, code);
    if (status && is_success(*status)) {
      results[slot.index].bytes = std::move(std::get<StringBody>(slot.exchange.body).bytes);
    }
  };
  // Starts reads while this worker and the process have room; false when no folder is left.
  auto start_reads = [&] {
    while (busy < width) {
      if (client.reads_in_flight.fetch_add(1) >= limit) {
        client.reads_in_flight.fetch_sub(1);
        return true;
      }
      const std::size_t index = next.fetch_add(1);
      if (index >= results.size()) {
        client.reads_in_flight.fetch_sub(1);
        return false;
      }
      if (idle.empty()) {
        slots.push_back(std::make_unique<Slot>());
        idle.push_back(slots.back().get());
      }
      Slot& slot = *idle.back();
      slot.index = index;
      slot.exchange.body = StringBody{};
      auto request = signed_get(client, object_path(results[index].folder + "/info.json"), {});
      if (!request || !prepare(slot.exchange, client, *request) ||
          curl_easy_setopt(slot.exchange.transfer.easy.get(), CURLOPT_PRIVATE, &slot) != CURLE_OK ||
          curl_multi_add_handle(multi, slot.exchange.transfer.easy.get()) != CURLM_OK) {
        client.reads_in_flight.fetch_sub(1);  // that folder stays without information
        continue;
      }
      idle.pop_back();
      ++busy;
    }
    return true;
  };

  bool more = true;
  while (true) {
    if (more) more = start_reads();
    if (busy == 0 && !more) break;
    // With nothing of its own in flight this only waits for room that other reads give back.
    if (!driver.step(busy > 0 ? 1000 : 10)) break;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      void* slot = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &slot);
      finish(*static_cast<Slot*>(slot), message->data.result);
    }
  }
  // Reads still attached after a failed wait: their folders stay without information.
  for (auto& slot : slots) {
    if (std::find(idle.begin(), idle.end(), slot.get()) != idle.end()) continue;
    curl_multi_remove_handle(multi, slot->exchange.transfer.easy.get());
    client.reads_in_flight.fetch_sub(1);
  }
}

}  // namespace

Result<std::vector<ObjectEntry>> list_objects(const HttpClient& client, std::string_view folder) {
  std::vector<ObjectEntry> entries;
  const std::string prefix = std::string(folder) + "/";
  auto listed = list_pages(client, {{"list-type", "2"}, {"prefix", prefix}},
                           "the objects under '" + prefix + "'", [&](const std::string& page) {
                             auto keys = xml_texts(page, "Key");
                             auto sizes = xml_texts(page, "Size");
                             for (std::size_t i = 0; i < keys.size(); ++i) {
                               const std::uint64_t size =
                                   i < sizes.size() ? parse_size(sizes[i]) : 0;
                               entries.push_back({std::move(keys[i]), size});
                             }
                           });
  if (!listed) return fail(std::move(listed).error());
  return entries;
}

Result<std::vector<std::string>> list_folders(const HttpClient& client) {
  std::vector<std::string> folders;
  auto listed = list_pages(client, {{"list-type", "2"}, {"delimiter", "/"}}, "the bucket's folders",
                           [&](const std::string& page) {
                             for (auto& prefix : xml_texts(page, "Prefix")) {
                               if (!prefix.empty()) folders.push_back(std::move(prefix));
                             }
                           });
  if (!listed) return fail(std::move(listed).error());
  for (auto& folder : folders) {
    while (folder.ends_with('/')) folder.pop_back();
  }
  return folders;
}

Result<std::string> get_object(const HttpClient& client, std::string_view key) {
  auto response = send(client, object_path(key), {}, false);
  if (!response) return fail(std::move(response).error());
  if (!is_success(response->status)) {
    return fail("R2 get '" + std::string(key) + "' failed (" + status_text(response->status) + ")");
  }
  return std::move(response->body);
}

std::vector<FolderInfo> fetch_info_files(const HttpClient& client,
                                         std::vector<std::string> folders) {
  std::vector<FolderInfo> results;
  results.reserve(folders.size());
  for (auto& folder : folders) results.push_back({std::move(folder), std::nullopt});
  if (results.empty() || client.problem) return results;

  const std::size_t limit = reads_in_flight_limit();
  const std::size_t threads =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kReadThreads);
  const std::size_t workers = std::clamp<std::size_t>(
      (results.size() + kFoldersPerReadThread - 1) / kFoldersPerReadThread, 1, threads);
  const std::size_t width = std::max<std::size_t>(1, limit / workers);
  std::atomic<std::size_t> next{0};
  auto work = [&] { read_info_files(client, results, next, width, limit); };
  {
    // Helpers share the folders with the calling thread and are joined before the results go.
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < workers; ++i) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer threads read the same folders
      }
    }
    work();
  }
  return results;
}

}  // namespace kolvane::r2
