#include "r2/http_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/platform.hpp"

namespace kolvane::r2 {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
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

bool is_address(int family, std::string_view host) {
  std::array<unsigned char, sizeof(in6_addr)> address{};
  return ::inet_pton(family, std::string(host).c_str(), address.data()) == 1;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Dot-separated labels of letters, digits and '-', none empty or longer than 63, none beginning
// or ending with '-'. The last label begins with a letter: URL parsers read numeric forms such
// as 127.1 or 0x7f.1 as IPv4 addresses other than the text.
bool is_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::string_view label;
  for (std::size_t start = 0;;) {
    const auto dot = host.find('.', start);
    label = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      if (!is_letter(c) && !(c >= '0' && c <= '9') && c != '-') return false;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return is_letter(label.front());
}

// host, host:port, IPv4, IPv4:port, [IPv6] or [IPv6]:port; nothing else may reach the URL.
bool is_valid_endpoint(std::string_view endpoint) {
  std::string_view host = endpoint;
  if (endpoint.starts_with('[')) {
    const auto close = endpoint.find(']');
    if (close == std::string_view::npos) return false;
    const auto rest = endpoint.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !is_valid_port(rest.substr(1)))) return false;
    return is_address(AF_INET6, endpoint.substr(1, close - 1));
  }
  if (const auto colon = endpoint.find(':'); colon != std::string_view::npos) {
    host = endpoint.substr(0, colon);
    if (!is_valid_port(endpoint.substr(colon + 1))) return false;
  }
  return is_address(AF_INET, host) || is_host_name(host);
}

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* client) {
  static_cast<HttpClient*>(client)->locks.at(static_cast<std::size_t>(data)).lock();
}

void unlock_share(CURL*, curl_lock_data data, void* client) {
  static_cast<HttpClient*>(client)->locks.at(static_cast<std::size_t>(data)).unlock();
}

// Where a TLS context finds the counters of its client.
int counters_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

void count_handshake(const SSL* ssl, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_DONE) == 0) return;
  auto* counters =
      static_cast<ConnectionCounters*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), counters_index()));
  if (!counters) return;
  counters->tls_handshakes.fetch_add(1, std::memory_order_relaxed);
  if (SSL_session_reused(ssl)) counters->tls_resumed.fetch_add(1, std::memory_order_relaxed);
}

// Hands every new TLS connection the shared trust store instead of letting curl parse the
// system bundle again per connection, and counts its handshake.
CURLcode set_up_tls(CURL*, void* ssl_ctx, void* client_data) {
  const auto& client = *static_cast<const HttpClient*>(client_data);
  auto* context = static_cast<SSL_CTX*>(ssl_ctx);
  SSL_CTX_set1_cert_store(context, client.trust.get());
  if (counters_index() >= 0) {
    SSL_CTX_set_ex_data(context, counters_index(), &client.counters);
    SSL_CTX_set_info_callback(context, count_handshake);
  }
  return CURLE_OK;
}

bool is_shortage(int error_number) {
  return error_number == EMFILE || error_number == ENFILE || error_number == ENOBUFS ||
         error_number == ENOMEM;
}

// Sockets made here are not inherited by the programs the loader starts, and are counted.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& exchange = *static_cast<Exchange*>(user);
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) {
    exchange.socket_errno = errno;
    return CURL_SOCKET_BAD;
  }
  LaneCounters& lane = *exchange.lane;
  lane.client->sockets_opened.fetch_add(1, std::memory_order_relaxed);
  lane.client->sockets_open.fetch_add(1, std::memory_order_relaxed);
  lane.sockets_open.fetch_add(1, std::memory_order_relaxed);
  return fd;
}

// Its data is the lane of the transfer that opened the socket.
int close_socket(void* lane_counters, curl_socket_t socket) {
  auto& lane = *static_cast<LaneCounters*>(lane_counters);
  lane.client->sockets_open.fetch_sub(1, std::memory_order_relaxed);
  lane.sockets_open.fetch_sub(1, std::memory_order_relaxed);
  return ::close(socket);
}

// Gives up a refused body that is slow to arrive; curl calls this at least once a second.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& exchange = *static_cast<const Exchange*>(user);
  return exchange.refused && std::chrono::steady_clock::now() > exchange.drain_until ? 1 : 0;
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

long whole_seconds(std::chrono::seconds limit) { return static_cast<long>(limit.count()); }

// Called with each head line; at the blank line that ends the final head the status is judged.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user);
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user);

// The options every request of the client shares, set once per easy handle.
Result<void> configure(CURL* easy, const HttpClient& client, Transfer& transfer) {
  const long stall = std::max(1L, whole_seconds(client.limits.stall));
  const CURLcode codes[] = {
      set(easy, CURLOPT_ERRORBUFFER, transfer.error->data()),
      set(easy, CURLOPT_SHARE, client.share.get()),
      set(easy, CURLOPT_PROTOCOLS_STR, "https"),
      set(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)),
      set(easy, CURLOPT_USERAGENT, std::string(kUserAgent).c_str()),
      // Send the path exactly as signed, dot segments included.
      set(easy, CURLOPT_PATH_AS_IS, 1L),
      set(easy, CURLOPT_NOSIGNAL, 1L),
      // No limit on a whole request: only connecting and a silent peer are bounded.
      set(easy, CURLOPT_CONNECTTIMEOUT, whole_seconds(client.limits.connect)),
      set(easy, CURLOPT_LOW_SPEED_LIMIT, 1L),
      set(easy, CURLOPT_LOW_SPEED_TIME, whole_seconds(client.limits.stall)),
      set(easy, CURLOPT_TCP_KEEPALIVE, 1L),
      set(easy, CURLOPT_TCP_KEEPIDLE, stall),
      set(easy, CURLOPT_TCP_KEEPINTVL, stall),
      // A proxy's answer to CONNECT is not the response whose head is judged.
      set(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
      set(easy, CURLOPT_SSL_VERIFYPEER, 1L),
      set(easy, CURLOPT_SSL_VERIFYHOST, 2L),
      set(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr)),
      set(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr)),
      set(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L),
      set(easy, CURLOPT_SSL_CTX_FUNCTION, set_up_tls),
      set(easy, CURLOPT_SSL_CTX_DATA, const_cast<HttpClient*>(&client)),
      set(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket),
      set(easy, CURLOPT_CLOSESOCKETFUNCTION, close_socket),
      set(easy, CURLOPT_NOPROGRESS, 0L),
      set(easy, CURLOPT_XFERINFOFUNCTION, on_progress),
      // Requests have no body, yet curl copies each request head into this buffer: its
      // smallest size spares a 64 KiB block per handle.
      set(easy, CURLOPT_UPLOAD_BUFFERSIZE, 16384L),
      set(easy, CURLOPT_HEADERFUNCTION, on_header),
      set(easy, CURLOPT_WRITEFUNCTION, on_body),
  };
  for (CURLcode code : codes) {
    if (code != CURLE_OK) return fail(std::string("builder error: ") + curl_easy_strerror(code));
  }
  return {};
}

// The declared length, the folders and the emptied ".part" file; the file system's text on failure.
std::optional<std::string> open_part_file(FileBody& body, CURL* easy) {
  curl_off_t declared = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  body.total = declared > 0 ? static_cast<std::uint64_t>(declared) : 0;
  std::error_code ec;
  if (body.part_path.has_parent_path()) {
    std::filesystem::create_directories(body.part_path.parent_path(), ec);
  }
  if (ec) return platform::os_error_text(ec.value());
  const int fd = ::open(body.part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return platform::os_error_text(errno);
  body.file = platform::UniqueFd(fd);
  return std::nullopt;
}

std::optional<std::string> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return platform::os_error_text(errno);
    if (written == 0) return "the file accepted no bytes";
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return std::nullopt;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  // Trailers after a chunked body end with a blank line too; only the head counts.
  if (exchange.head_ended || (line != "\r\n" && line != "\n")) return length;
  long status = 0;
  curl_easy_getinfo(exchange.transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status <= 199) return length;  // an interim head; the final one follows
  exchange.head_ended = true;
  exchange.status = status;
  if (!is_success(status)) {
    if (exchange.read_refused_body) return length;
    exchange.refused = true;
    curl_off_t declared = -1;
    curl_easy_getinfo(exchange.transfer.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    if (declared < 0 || declared > kRefusedBodyKept) return 0;  // ends the transfer here
    exchange.drain_until = std::chrono::steady_clock::now() + kRefusedBodyWait;
    return length;
  }
  if (auto* file = std::get_if<FileBody>(&exchange.body)) {
    exchange.body_error = open_part_file(*file, exchange.transfer.easy.get());
    if (exchange.body_error) return 0;
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  if (exchange.refused) return length;  // a refused body read only to keep its connection
  if (auto* text = std::get_if<StringBody>(&exchange.body)) {
    text->bytes.append(data, length);
    return length;
  }
  auto& file = std::get<FileBody>(exchange.body);
  // The file is made at the end of a success head; a body without one is not stored.
  if (!file.file) return CURL_WRITEFUNC_ERROR;
  exchange.body_error = write_all(file.file.get(), data, length);
  if (exchange.body_error) return CURL_WRITEFUNC_ERROR;
  file.done += length;
  if (file.throttle) file.throttle->report(file.done, file.total);
  return length;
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

Result<HttpClientPtr> make_http_client(Settings settings, Limits limits) {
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
  client->limits = limits;

  client->share.reset(curl_share_init());
  if (!client->share) return fail("cannot create the libcurl share handle");
  CURLSH* share = client->share.get();
  bool ok = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_USERDATA, client.get()) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!ok) return fail("cannot set up the libcurl share handle");
  return HttpClientPtr(std::move(client));
}

Result<void> prepare(Exchange& exchange, const HttpClient& client, const SignedRequest& request) {
  Transfer& transfer = exchange.transfer;
  if (!transfer.easy) {
    std::lock_guard lock(client.spare_mutex);
    if (!client.spare_transfers.empty()) {
      transfer = std::move(client.spare_transfers.back());
      client.spare_transfers.pop_back();
    }
  }
  exchange.owner = &client;
  if (!transfer.easy) {
    transfer.easy.reset(curl_easy_init());
    if (!transfer.easy) return fail("builder error: cannot create a libcurl handle");
    if (auto configured = configure(transfer.easy.get(), client, transfer); !configured) {
      transfer.easy.reset();
      return configured;
    }
  }
  CurlSlistPtr headers;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return fail("builder error: out of memory for headers");
    static_cast<void>(headers.release());
    headers.reset(grown);
  }
  CURL* easy = transfer.easy.get();
  const CURLcode codes[] = {
      set(easy, CURLOPT_URL, request.url.c_str()),
      // "host" among these replaces curl's own Host header, so only the signed one goes out.
      set(easy, CURLOPT_HTTPHEADER, headers.get()),
      set(easy, CURLOPT_HEADERDATA, &exchange),
      set(easy, CURLOPT_WRITEDATA, &exchange),
      set(easy, CURLOPT_XFERINFODATA, &exchange),
      set(easy, CURLOPT_OPENSOCKETDATA, &exchange),
      set(easy, CURLOPT_PRIVATE, &exchange),
  };
  for (CURLcode code : codes) {
    if (code != CURLE_OK) return fail(std::string("builder error: ") + curl_easy_strerror(code));
  }
  transfer.headers = std::move(headers);
  transfer.error->front() = '\0';
  exchange.status = 0;
  exchange.head_ended = false;
  exchange.refused = false;
  exchange.body_error.reset();
  exchange.result = CURLE_OK;
  exchange.socket_errno = 0;
  exchange.local_retries = 0;
  return {};
}

Exchange::~Exchange() {
  if (!owner || !transfer.easy) return;
  std::lock_guard lock(owner->spare_mutex);
  if (owner->spare_transfers.size() < kMaxConnections) {
    transfer.headers.reset();  // the handle points at them until its next request
    owner->spare_transfers.push_back(std::move(transfer));
  }
}

Result<long> outcome(const Exchange& exchange) {
  if (exchange.refused) return exchange.status;
  if (exchange.body_error) return fail(*exchange.body_error);
  if (failed_for_local_shortage(exchange)) {
    return fail("cannot open a connection: " + platform::os_error_text(exchange.socket_errno));
  }
  if (exchange.result != CURLE_OK) return fail(transfer_error(exchange.result, exchange.transfer));
  return exchange.status;
}

bool failed_for_local_shortage(const Exchange& exchange) {
  return exchange.result != CURLE_OK && is_shortage(exchange.socket_errno);
}

std::string transfer_error(CURLcode code, const Transfer& transfer) {
  std::string text = curl_easy_strerror(code);
  std::string detail(transfer.error->data());
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  if (!detail.empty() && detail != text) text += ": " + detail;
  return text;
}

}  // namespace kolvane::r2
