#pragma once
// Inside the object storage client: the libcurl client and one prepared transfer.

#include <curl/curl.h>
#include <openssl/x509.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "r2/r2.hpp"

namespace kolvane::r2 {

struct CurlShareDeleter {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
struct CurlEasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct X509StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using CurlSharePtr = std::unique_ptr<CURLSH, CurlShareDeleter>;
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMultiPtr = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using X509StorePtr = std::unique_ptr<X509_STORE, X509StoreDeleter>;

class HttpClient {
 public:
  Settings settings;
  // Set when the settings or the extra CA file cannot serve a request; every request fails with it.
  std::optional<std::string> problem;
  // System roots plus the extra CA file, parsed once and shared by every TLS connection.
  X509StorePtr trust;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // Declared last so it is cleaned up before the locks its callbacks use.
  CurlSharePtr share;
};

// One easy handle set up for a signed GET; the header list and error buffer live beside it.
struct Transfer {
  CurlEasyPtr easy;
  CurlSlistPtr headers;
  std::unique_ptr<std::array<char, CURL_ERROR_SIZE>> error =
      std::make_unique<std::array<char, CURL_ERROR_SIZE>>();
};

// The caller still sets the write callback.
Result<Transfer> prepare_transfer(const HttpClient& client, const SignedRequest& request);

// curl's text for `code` followed by the detail curl wrote for this transfer.
std::string transfer_error(CURLcode code, const Transfer& transfer);

long response_status(const Transfer& transfer);

inline bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace kolvane::r2
