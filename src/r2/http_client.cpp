#include "r2/http_client.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/platform.hpp"

namespace kolvane::r2 {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

bool is_valid_port(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// host, host:port, [v6] or [v6]:port; nothing else may reach the URL authority.
bool is_valid_endpoint(std::string_view endpoint) {
  std::string_view host = endpoint;
  std::string_view port;
  if (endpoint.starts_with('[')) {
    auto close = endpoint.find(']');
    if (close == std::string_view::npos || close < 3) return false;
    for (char c : endpoint.substr(1, close - 1)) {
      bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return false;
    }
    auto rest = endpoint.substr(close + 1);
    if (rest.empty()) return true;
    return rest.front() == ':' && is_valid_port(rest.substr(1));
  }
  if (auto colon = endpoint.find(':'); colon != std::string_view::npos) {
    host = endpoint.substr(0, colon);
    port = endpoint.substr(colon + 1);
    if (!is_valid_port(port)) return false;
  }
  if (host.empty() || host.front() == '.' || host.front() == '-') return false;
  for (char c : host) {
    if (!is_host_char(c)) return false;
  }
  return true;
}

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* client) {
  static_cast<HttpClient*>(client)->locks.at(static_cast<std::size_t>(data)).lock();
}

void unlock_share(CURL*, curl_lock_data data, void* client) {
  static_cast<HttpClient*>(client)->locks.at(static_cast<std::size_t>(data)).unlock();
}

// Hands every new TLS connection the shared trust store instead of letting curl parse the
// system bundle again per connection.
CURLcode use_shared_trust(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

std::string default_ca_setting(CURLINFO info) {
  CurlEasyPtr easy(curl_easy_init());
  char* value = nullptr;
  if (!easy || curl_easy_getinfo(easy.get(), info, &value) != CURLE_OK || !value) return {};
  return value;
}

// Fails only with a text about the extra CA file; missing system roots just leave them out.
Result<X509StorePtr> build_trust(const std::string& extra_ca_file) {
  X509StorePtr store(X509_STORE_new());
  if (!store) return fail("cannot create a TLS trust store");
  std::error_code ec;
  if (auto file = default_ca_setting(CURLINFO_CAINFO);
      !file.empty() && std::filesystem::is_regular_file(file, ec)) {
    X509_STORE_load_file(store.get(), file.c_str());
  }
  if (auto dir = default_ca_setting(CURLINFO_CAPATH);
      !dir.empty() && std::filesystem::is_directory(dir, ec)) {
    X509_STORE_load_path(store.get(), dir.c_str());
  }
  ERR_clear_error();
  if (!extra_ca_file.empty()) {
    std::FILE* probe = std::fopen(extra_ca_file.c_str(), "rb");
    if (!probe) return fail("KOLVANE_R2_CA_FILE cannot be read: " + platform::os_error_text(errno));
    std::fclose(probe);
    if (X509_STORE_load_file(store.get(), extra_ca_file.c_str()) != 1) {
      ERR_clear_error();
      return fail("KOLVANE_R2_CA_FILE holds no readable PEM certificate");
    }
  }
  // The flags curl puts on its own store.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

template <class T>
CURLcode set(CURL* easy, CURLoption option, T value) {
  return curl_easy_setopt(easy, option, value);
}

}  // namespace

Settings settings_from_environment() {
  return Settings{
      .endpoint = environment("KOLVANE_R2_ENDPOINT"),
      .access_key_id = environment("KOLVANE_R2_ACCESS_KEY_ID"),
      .secret_access_key = environment("KOLVANE_R2_SECRET_ACCESS_KEY"),
      .ca_file = environment("KOLVANE_R2_CA_FILE"),
  };
}

std::optional<std::string> settings_problem(const Settings& settings) {
  if (settings.endpoint.empty()) return "KOLVANE_R2_ENDPOINT is not set";
  if (!is_valid_endpoint(settings.endpoint)) {
    return "KOLVANE_R2_ENDPOINT must be a host or host:port, without scheme, path or user "
           "(https is implied)";
  }
  if (settings.access_key_id.empty()) return "KOLVANE_R2_ACCESS_KEY_ID is not set";
  if (settings.secret_access_key.empty()) return "KOLVANE_R2_SECRET_ACCESS_KEY is not set";
  return std::nullopt;
}

Result<HttpClientPtr> make_http_client(Settings settings) {
  static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global_init != CURLE_OK) {
    return fail(std::string("cannot initialise libcurl: ") + curl_easy_strerror(global_init));
  }
  auto client = std::make_shared<HttpClient>();
  client->problem = settings_problem(settings);
  auto trust = build_trust(settings.ca_file);
  if (trust) {
    client->trust = std::move(*trust);
  } else if (!client->problem) {
    client->problem = trust.error();
  }
  client->settings = std::move(settings);

  client->share.reset(curl_share_init());
  if (!client->share) return fail("cannot create the libcurl share handle");
  CURLSH* share = client->share.get();
  bool ok = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_USERDATA, client.get()) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!ok) return fail("cannot set up the libcurl share handle");
  return HttpClientPtr(std::move(client));
}

Result<Transfer> prepare_transfer(const HttpClient& client, const SignedRequest& request) {
  Transfer transfer;
  transfer.easy.reset(curl_easy_init());
  if (!transfer.easy) return fail("builder error: cannot create a libcurl handle");
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(transfer.headers.get(), line.c_str());
    if (!grown) return fail("builder error: out of memory for headers");
    static_cast<void>(transfer.headers.release());
    transfer.headers.reset(grown);
  }
  CURL* easy = transfer.easy.get();
  // curl's own connect time-out cannot be switched off; its largest value stands in for none.
  const long no_connect_timeout = INT_MAX;
  const CURLcode codes[] = {
      set(easy, CURLOPT_ERRORBUFFER, transfer.error->data()),
      set(easy, CURLOPT_URL, request.url.c_str()),
      set(easy, CURLOPT_SHARE, client.share.get()),
      set(easy, CURLOPT_PROTOCOLS_STR, "https"),
      set(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)),
      set(easy, CURLOPT_USERAGENT, std::string(kUserAgent).c_str()),
      // "host" among these replaces curl's own Host header, so only the signed one goes out.
      set(easy, CURLOPT_HTTPHEADER, transfer.headers.get()),
      // Send the path exactly as signed, dot segments included.
      set(easy, CURLOPT_PATH_AS_IS, 1L),
      set(easy, CURLOPT_NOSIGNAL, 1L),
      set(easy, CURLOPT_CONNECTTIMEOUT_MS, no_connect_timeout),
      set(easy, CURLOPT_SSL_VERIFYPEER, 1L),
      set(easy, CURLOPT_SSL_VERIFYHOST, 2L),
      set(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr)),
      set(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr)),
      set(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L),
      set(easy, CURLOPT_SSL_CTX_FUNCTION, use_shared_trust),
      set(easy, CURLOPT_SSL_CTX_DATA, client.trust.get()),
  };
  for (CURLcode code : codes) {
    if (code != CURLE_OK) return fail(std::string("builder error: ") + curl_easy_strerror(code));
  }
  return transfer;
}

std::string transfer_error(CURLcode code, const Transfer& transfer) {
  std::string text = curl_easy_strerror(code);
  std::string detail(transfer.error->data());
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  if (!detail.empty() && detail != text) text += ": " + detail;
  return text;
}

long response_status(const Transfer& transfer) {
  long status = 0;
  curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace kolvane::r2
