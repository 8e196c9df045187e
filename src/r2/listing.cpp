/*
 * Reads the bucket over signed GETs: `send` signs one request, runs it on its own exchange and
 * returns the status with the body, and `list_pages` calls it once per page, passing continuation
 * tokens. `list_objects`, `list_folders` and `get_object` build on these two. `fetch_info_files`
 * works differently: it keeps many reads in the client's pool at once through reusable exchanges
 * and one waiter, resends reads that failed for a local shortage, and writes each body into the
 * slot its tag names.
 */
#include <algorithm>
#include <memory>
#include <unordered_set>

#include "r2/client.hpp"
#include "r2/http_client.hpp"
#include "r2/signing.hpp"
#include "r2/text.hpp"

namespace kolvane::r2 {
namespace {

// Information-file reads handed to the pool at once.
constexpr std::size_t kReadBatch = 32;

// Status code and body of one finished exchange.
struct Response {
  long status = 0;
  std::string body;
};

// Signing, preparing and performing are done in that order, and the first stage that fails
// supplies the error. Listings pass true for `read_refused_body` and put the body of a refused
// reply into their error text. `get_object` passes false, and its error shows only the status.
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
  // The first page is requested with no token, so its query is the base query alone.
  std::optional<std::string> token;
  std::unordered_set<std::string> used_tokens;
  while (true) {
    // The query is copied fresh from `base_query` for each page, so only the current token is
    // sent, never the earlier ones.
    QueryPairs query = base_query;
    if (token) query.emplace_back("continuation-token", *token);
    auto response = send(client, bucket_root(), query, true);
    if (!response) return fail(std::move(response).error());
    // The body is converted before the status check, so the error text stays readable even when
    // the reply holds invalid UTF-8.
    const std::string text = utf8_lossy(response->body);
    if (!is_success(response->status)) {
      return fail("R2 list failed (" + status_text(response->status) + "): " + text);
    }
    // Entries are taken before the truncation check, so the last page is kept too.
    take_page(text);
    // Any value other than exactly "true" ends the listing, and so does a missing element.
    if (xml_first(text, "IsTruncated") != "true") return {};
    token = xml_first(text, "NextContinuationToken");
    // A truncated page with no token ends the listing with what has been gathered so far.
    if (!token) return {};
    // `insert` reports false when the token is already in the set, so the second arrival of the
    // same token stops the loop.
    if (!used_tokens.insert(*token).second) {
      return fail("R2 list failed: the server repeated a continuation token while listing " +
                  std::string(what) + ", so the listing would never end");
    }
  }
}

}  // namespace

Result<std::vector<ObjectEntry>> list_objects(const HttpClient& client, std::string_view folder) {
  std::vector<ObjectEntry> entries;
  // The trailing slash keeps a sibling out of the results: for folder "builds" the prefix is
  // "builds/", so "builds2/x" is not listed.
  const std::string prefix = std::string(folder) + "/";
  auto listed = list_pages(client, {{"list-type", "2"}, {"prefix", prefix}},
                           "the objects under '" + prefix + "'", [&](const std::string& page) {
                             // Keys and sizes are paired by position. A key with no Size at its
                             // index gets size 0.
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
  // With "/" as delimiter and no prefix, each top-level folder comes back as a Prefix element.
  // Empty Prefix texts are skipped.
  auto listed = list_pages(client, {{"list-type", "2"}, {"delimiter", "/"}}, "the bucket's folders",
                           [&](const std::string& page) {
                             for (auto& prefix : xml_texts(page, "Prefix")) {
                               if (!prefix.empty()) folders.push_back(std::move(prefix));
                             }
                           });
  if (!listed) return fail(std::move(listed).error());
  // Every trailing slash is removed, so "builds/" and "builds//" both become "builds".
  for (auto& folder : folders) {
    while (folder.ends_with('/')) folder.pop_back();
  }
  return folders;
}

// Reads one whole object with no query string. The error names the key and the status.
Result<std::string> get_object(const HttpClient& client, std::string_view key) {
  auto response = send(client, object_path(key), {}, false);
  if (!response) return fail(std::move(response).error());
  if (!is_success(response->status)) {
    return fail("R2 get '" + std::string(key) + "' failed (" + status_text(response->status) + ")");
  }
  return std::move(response->body);
}

// Results are laid out first in the order of `folders`, and each read's tag is its index, so
// completions can arrive in any order. An empty list returns before the client is checked.
Result<std::vector<FolderInfo>> fetch_info_files(const HttpClient& client,
                                                 std::vector<std::string> folders) {
  std::vector<FolderInfo> results;
  results.reserve(folders.size());
  for (auto& folder : folders) results.push_back({std::move(folder), std::nullopt});
  if (results.empty()) return results;
  if (client.problem) return fail(*client.problem);

  // More reads than the budget would only wait in the pool: these wait here, without handles.
  const std::size_t window = std::min(results.size(), connection_budget());
  // `exchanges` owns every exchange, and `idle` points at the ones free for reuse. An exchange
  // returns to `idle` once its read ends and is not sent again.
  std::vector<std::unique_ptr<Exchange>> exchanges;
  std::vector<Exchange*> idle;
  Waiter waiter;
  std::size_t next = 0;
  std::size_t in_flight = 0;
  // Reads that found no descriptor, to send again, and how often each was sent.
  std::vector<Exchange*> again;
  // Only resends are counted, because the first send never increments the count. A read can
  // therefore go out `kShortageResubmissions` times beyond its first.
  std::vector<unsigned> sent(results.size(), 0);
  // A read that could not be made for a reason of this machine: the call fails with it, since
  // the folder's file may well exist.
  std::optional<std::string> problem;

  // Prepares reads for free exchanges and hands them to the pool a few at a time, so the first
  // are on their way while the others are signed.
  auto start_reads = [&] {
    std::vector<Exchange*> batch;
    auto send_batch = [&] {
      if (batch.empty()) return;
      // If the pool refuses a batch, its exchanges go back to `idle` and `in_flight` stays as it
      // was. The recorded problem then stops any further reads from starting.
      if (auto started = client.pool.start(batch, waiter); !started) {
        problem = std::move(started).error();
        idle.insert(idle.end(), batch.begin(), batch.end());
      } else {
        in_flight += batch.size();
      }
      batch.clear();
    };
    // Resent exchanges go first and are passed on as they were prepared, without being signed
    // again.
    for (Exchange* exchange : again) {
      ++sent[exchange->tag];
      batch.push_back(exchange);
    }
    again.clear();
    // Example: with a window of 8 and 6 in flight, two reads are added and then the loop stops.
    while (!problem && next < results.size() && in_flight + batch.size() < window) {
      if (idle.empty()) {
        exchanges.push_back(std::make_unique<Exchange>());
        idle.push_back(exchanges.back().get());
      }
      Exchange& exchange = *idle.back();
      exchange.tag = next;
      // The body is reset so that a reused exchange does not carry the bytes of an earlier read.
      exchange.body = StringBody{};
      auto request = signed_get(client, object_path(results[next].folder + "/info.json"), {});
      // The exchange is removed from `idle` only after it has been prepared. On either failure it
      // stays free.
      if (!request) {
        problem = std::move(request).error();
        break;
      }
      if (auto prepared = prepare(exchange, client, *request); !prepared) {
        problem = std::move(prepared).error();
        break;
      }
      idle.pop_back();
      batch.push_back(&exchange);
      ++next;
      // Handing a full batch of 32 to the pool at once lets those reads start while the rest are
      // still being signed.
      if (batch.size() == kReadBatch) send_batch();
    }
    send_batch();
  };

  start_reads();
  // Once a problem is recorded, no new reads start, but the loop still waits for every read in
  // flight.
  while (in_flight > 0) {
    Exchange& ended = waiter.next();
    --in_flight;
    auto status = outcome(ended);
    // A non-success status, such as 404, or a failure that is not a shortage leaves `bytes` empty
    // without failing the call.
    if (status && is_success(*status)) {
      results[ended.tag].bytes = std::move(std::get<StringBody>(ended.body).bytes);
    } else if (!status && failed_for_local_shortage(ended)) {
      if (sent[ended.tag] < kShortageResubmissions && !problem) {
        again.push_back(&ended);
        start_reads();
        // The exchange is queued to be sent again, so it must not be returned to `idle`.
        continue;
      }
      // Only the first problem is kept.
      if (!problem) problem = std::move(status).error();
    }
    idle.push_back(&ended);
    start_reads();
  }
  // Any recorded problem fails the whole call, even though some results were filled.
  if (problem) return fail(std::move(*problem));
  return results;
}

}  // namespace kolvane::r2
