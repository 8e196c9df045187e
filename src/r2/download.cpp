#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/platform.hpp"
#include "r2/http_client.hpp"
#include "r2/r2.hpp"

namespace kolvane::r2 {
namespace {

using platform::os_error_text;

struct Download {
  Transfer* transfer = nullptr;
  std::filesystem::path part_path;
  ProgressThrottle* throttle = nullptr;
  platform::UniqueFd file;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool refused = false;
  std::optional<std::string> file_error;

  // Called once the response is known to be a success: declared length, folder, empty file.
  bool open() {
    curl_off_t declared = -1;
    curl_easy_getinfo(transfer->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    total = declared > 0 ? static_cast<std::uint64_t>(declared) : 0;
    std::error_code ec;
    if (part_path.has_parent_path())
      std::filesystem::create_directories(part_path.parent_path(), ec);
    if (ec) {
      file_error = os_error_text(ec.value());
      return false;
    }
    const int fd = ::open(part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      file_error = os_error_text(errno);
      return false;
    }
    file = platform::own_fd(fd);
    return true;
  }

  bool write_all(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(*file, data, size);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) {
        file_error = os_error_text(errno);
        return false;
      }
      if (written == 0) {
        file_error = "the file accepted no bytes";
        return false;
      }
      data += written;
      size -= static_cast<std::size_t>(written);
    }
    return true;
  }

  bool close() {
    const int fd = *file;
    *file = -1;
    if (::close(fd) != 0 && errno != EINTR) {
      file_error = os_error_text(errno);
      return false;
    }
    return true;
  }
};

std::size_t receive_chunk(char* data, std::size_t size, std::size_t count, void* user) {
  auto* download = static_cast<Download*>(user);
  const std::size_t length = size * count;
  if (!download->file) {
    if (!is_success(response_status(*download->transfer))) {
      download->refused = true;
      return CURL_WRITEFUNC_ERROR;
    }
    if (!download->open()) return CURL_WRITEFUNC_ERROR;
  }
  if (!download->write_all(data, length)) return CURL_WRITEFUNC_ERROR;
  download->done += length;
  download->throttle->report(download->done, download->total);
  return length;
}

}  // namespace

ProgressThrottle::ProgressThrottle(Sink sink) : ProgressThrottle(std::move(sink), Clock::now) {}

ProgressThrottle::ProgressThrottle(Sink sink, Now now)
    : now_(std::move(now)),
      last_report_(now_() - std::chrono::seconds(10)),
      sink_(std::move(sink)) {}

void ProgressThrottle::report(std::uint64_t done, std::uint64_t total) {
  const auto now = now_();
  const auto elapsed_ms =
      now < last_report_
          ? 0
          : std::chrono::duration_cast<std::chrono::milliseconds>(now - last_report_).count();
  if (elapsed_ms >= static_cast<std::int64_t>(min_interval_ms_)) {
    last_report_ = now_();
    if (sink_) sink_(done, total);
  } else if (done >= total) {
    if (sink_) sink_(done, total);
  }
}

std::filesystem::path part_path_for(const std::filesystem::path& destination) {
  const std::string name = destination.filename().string();
  const auto dot = name.rfind('.');
  std::string part_name =
      (dot == std::string::npos || dot == 0) ? name + ".part" : name.substr(0, dot + 1) + "part";
  return destination.parent_path() / part_name;
}

Result<void> download_object(const HttpClient& client, std::string_view key,
                             const std::filesystem::path& destination, ProgressThrottle throttle) {
  auto request = signed_get(client, "/" + std::string(kBucket) + "/" + std::string(key), {});
  if (!request) return fail(std::move(request).error());
  auto transfer = prepare_transfer(client, *request);
  if (!transfer) return fail(std::move(transfer).error());

  Download download;
  download.transfer = &*transfer;
  download.part_path = part_path_for(destination);
  download.throttle = &throttle;
  CURL* easy = transfer->easy.get();
  if (curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, receive_chunk) != CURLE_OK ||
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &download) != CURLE_OK) {
    return fail("builder error: cannot set the body callback");
  }
  const CURLcode code = curl_easy_perform(easy);
  const long status = response_status(*transfer);
  if (download.refused || (code == CURLE_OK && !is_success(status))) {
    return fail("R2 download '" + std::string(key) + "' failed (" + status_text(status) + ")");
  }
  if (download.file_error) return fail(*download.file_error);
  if (code != CURLE_OK) return fail(transfer_error(code, *transfer));
  // An empty body never reaches the callback, yet still becomes an empty file.
  if (!download.file && !download.open()) return fail(*download.file_error);
  if (!download.close()) return fail(*download.file_error);

  std::error_code ec;
  std::filesystem::rename(download.part_path, destination, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}

}  // namespace kolvane::r2
