#include "r2/http_client.hpp"
#include "r2/r2.hpp"

namespace kolvane::r2 {
namespace {

// Collects a whole body; with `success_only` it stops at a status outside 2xx without reading it.
struct BodySink {
  Transfer* transfer = nullptr;
  bool success_only = false;
  bool refused = false;
  std::string body;
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  if (sink->success_only && !is_success(response_status(*sink->transfer))) {
    sink->refused = true;
    return CURL_WRITEFUNC_ERROR;
  }
  sink->body.append(data, size * count);
  return size * count;
}

BodySink make_sink(bool success_only) {
  BodySink sink;
  sink.success_only = success_only;
  return sink;
}

struct Response {
  long status = 0;
  std::string body;
};

Result<void> attach_sink(Transfer& transfer, BodySink& sink) {
  sink.transfer = &transfer;
  CURL* easy = transfer.easy.get();
  if (curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect_body) != CURLE_OK ||
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink) != CURLE_OK) {
    return fail("builder error: cannot set the body callback");
  }
  return {};
}

Result<Response> send(const HttpClient& client, std::string_view path, const QueryPairs& query,
                      bool success_only) {
  auto request = signed_get(client, path, query);
  if (!request) return fail(std::move(request).error());
  auto transfer = prepare_transfer(client, *request);
  if (!transfer) return fail(std::move(transfer).error());
  BodySink sink = make_sink(success_only);
  if (auto attached = attach_sink(*transfer, sink); !attached) return fail(attached.error());
  const CURLcode code = curl_easy_perform(transfer->easy.get());
  // A refused status ends the transfer on purpose; the caller reports the status instead.
  if (code != CURLE_OK && !sink.refused) return fail(transfer_error(code, *transfer));
  return Response{response_status(*transfer), std::move(sink.body)};
}

std::string bucket_root() { return "/" + std::string(kBucket) + "/"; }

std::string object_path(std::string_view key) { return bucket_root() + std::string(key); }

// Pages through a listing; `take_page` appends one page's entries.
template <class TakePage>
Result<void> list_pages(const HttpClient& client, QueryPairs base_query, TakePage take_page) {
  std::optional<std::string> token;
  while (true) {
    QueryPairs query = base_query;
    if (token) query.emplace_back("continuation-token", *token);
    auto response = send(client, bucket_root(), query, false);
    if (!response) return fail(std::move(response).error());
    const std::string text = utf8_lossy(response->body);
    if (!is_success(response->status)) {
      return fail("R2 list failed (" + status_text(response->status) + "): " + text);
    }
    take_page(text);
    if (xml_first(text, "IsTruncated") != "true") return {};
    token = xml_first(text, "NextContinuationToken");
    if (!token) return {};
  }
}

}  // namespace

Result<std::vector<ObjectEntry>> list_objects(const HttpClient& client, std::string_view folder) {
  std::vector<ObjectEntry> entries;
  auto listed = list_pages(client, {{"list-type", "2"}, {"prefix", std::string(folder) + "/"}},
                           [&](const std::string& page) {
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
  auto listed =
      list_pages(client, {{"list-type", "2"}, {"delimiter", "/"}}, [&](const std::string& page) {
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
  auto response = send(client, object_path(key), {}, true);
  if (!response) return fail(std::move(response).error());
  if (!is_success(response->status)) {
    return fail("R2 get '" + std::string(key) + "' failed (" + status_text(response->status) + ")");
  }
  return std::move(response->body);
}

std::vector<FolderInfo> fetch_info_files(const HttpClient& client,
                                         std::vector<std::string> folders) {
  struct Read {
    std::optional<Transfer> transfer;
    BodySink sink = make_sink(true);
    bool done = false;
  };
  std::vector<FolderInfo> results;
  results.reserve(folders.size());
  std::vector<Read> reads(folders.size());
  CurlMultiPtr multi(folders.empty() ? nullptr : curl_multi_init());

  for (std::size_t i = 0; i < folders.size(); ++i) {
    results.push_back({std::move(folders[i]), std::nullopt});
    if (!multi) continue;
    auto request = signed_get(client, object_path(results[i].folder + "/info.json"), {});
    if (!request) continue;
    auto transfer = prepare_transfer(client, *request);
    if (!transfer) continue;
    Read& read = reads[i];
    read.transfer.emplace(std::move(*transfer));
    if (!attach_sink(*read.transfer, read.sink) ||
        curl_easy_setopt(read.transfer->easy.get(), CURLOPT_PRIVATE, &read) != CURLE_OK ||
        curl_multi_add_handle(multi.get(), read.transfer->easy.get()) != CURLM_OK) {
      read.transfer.reset();
    }
  }
  if (!multi) return results;

  int running = 0;
  do {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      void* owner = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
      auto* read = static_cast<Read*>(owner);
      const CURLcode code = message->data.result;
      read->done = code == CURLE_OK && is_success(response_status(*read->transfer));
    }
    // The wait only wakes the loop for new data; it never gives up on a transfer.
    if (running > 0 && curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) break;
  } while (running > 0);

  for (std::size_t i = 0; i < reads.size(); ++i) {
    Read& read = reads[i];
    if (!read.transfer) continue;
    curl_multi_remove_handle(multi.get(), read.transfer->easy.get());
    if (read.done) results[i].bytes = std::move(read.sink.body);
  }
  return results;
}

}  // namespace kolvane::r2
