/*
 * Downloads one object into a ".part" file beside its destination and renames it into place only
 * after a success status, with progress reports thinned by ProgressThrottle. The throttle is
 * handed to the file body by address, so it lives as a by-value parameter for the whole transfer.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/platform.hpp"
#include "r2/client.hpp"
#include "r2/http_client.hpp"
#include "r2/text.hpp"

namespace kolvane::r2 {

ProgressThrottle::ProgressThrottle(Sink sink) : ProgressThrottle(std::move(sink), Clock::now) {}

ProgressThrottle::ProgressThrottle(Sink sink, Now now)
    : now_(std::move(now)),
      last_report_(now_() - std::chrono::seconds(10)),
      sink_(std::move(sink)) {}

void ProgressThrottle::report(std::uint64_t done, std::uint64_t total) {
  const auto now = now_();
  // A clock that went backwards counts as no time passed.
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
  // "a.tar.gz" gives "a.tar.part", ".bashrc" gives ".bashrc.part", "data" gives "data.part".
  std::string part_name =
      (dot == std::string::npos || dot == 0) ? name + ".part" : name.substr(0, dot + 1) + "part";
  return destination.parent_path() / part_name;
}

Result<void> download_object(const HttpClient& client, std::string_view key,
                             const std::filesystem::path& destination, ProgressThrottle throttle) {
  auto request = signed_get(client, object_path(key), {});
  if (!request) return fail(std::move(request).error());
  Exchange exchange;
  FileBody into;
  into.part_path = part_path_for(destination);
  into.throttle = &throttle;
  exchange.body = std::move(into);
  if (auto prepared = prepare(exchange, client, *request); !prepared) return prepared;
  auto status = perform(client, exchange);
  if (!status) return fail(std::move(status).error());
  if (!is_success(*status)) {
    return fail("R2 download '" + std::string(key) + "' failed (" + status_text(*status) + ")");
  }

  auto& file = std::get<FileBody>(exchange.body);
  if (!file.file) return fail("the response to '" + std::string(key) + "' had no head");
  // The file is closed before the rename, so a close error fails the download and leaves the
  // destination untouched.
  const int fd = file.file.release();
  if (::close(fd) != 0 && errno != EINTR) return fail(platform::os_error_text(errno));
  std::error_code ec;
  std::filesystem::rename(file.part_path, destination, ec);
  if (ec) return fail(platform::os_error_text(ec.value()));
  return {};
}

}  // namespace kolvane::r2
