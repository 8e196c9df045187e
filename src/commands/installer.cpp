/*
 * Downloads a product's planned files into its local folder, then starts the chosen program.
 * install_and_launch resolves the folder and locks it, lists the bucket objects under the product
 * id, and lets plan_install pick the files and the launch target. Each missing file is then
 * downloaded with progress events, and its size is checked. The helper send wraps the optional
 * progress callback, so a missing or throwing callback never stops an install.
 */
#include "commands/installer.hpp"

#include "commands/catalogue.hpp"
#include "commands/launch.hpp"
#include "commands/local_paths.hpp"
#include "platform/platform.hpp"

namespace kolvane {
namespace {

void send(const AppHandle& app, const InstallProgress& progress) {
  // An AppHandle without a progress callback simply gets no events.
  if (!app.emit_install_progress) return;
  // A failed send must change nothing in the install.
  try {
    app.emit_install_progress(progress);
  } catch (...) {
  }
}

}  // namespace

Result<std::string> install_and_launch(const AppHandle& app, std::string product_id,
                                       std::optional<std::string> file, const AppState& state) {
  auto folder = product_dir(app, product_id);
  if (!folder) return fail(std::move(folder).error());
  if (auto made = platform::create_folders(*folder); !made) return fail(std::move(made).error());
  // Installs of one product, in this process or another, take turns: at the same time they
  // would share destinations and ".part" files. The second finds the first one's files on disk.
  auto lock = platform::lock_folder(*folder);
  if (!lock) return fail(std::move(lock).error());
  auto bucket = bucket_client(state);
  if (!bucket) return fail(std::move(bucket).error());
  const auto& client = **bucket;
  auto objects = r2::list_objects(client, product_id);
  if (!objects) return fail(std::move(objects).error());
  auto plan = plan_install(*objects, product_id, file);
  if (!plan) return fail(std::move(plan).error());

  // The count is narrowed to 32 bits, to match the index used in each progress record.
  const auto total_files = static_cast<std::uint32_t>(plan->files.size());
  for (std::uint32_t index = 0; index < total_files; ++index) {
    const auto& entry = plan->files[index];
    // Empty objects are never downloaded but still count in total_files. A plan of 3 files with
    // one empty file sends at most 2 "download" starts.
    if (entry.object.size == 0) continue;
    const auto destination = join_path(*folder, entry.path);
    // A non-empty regular file at the destination counts as already downloaded, so a rerun fetches
    // only what is missing. Its size is not compared with the object's here.
    if (const auto status = platform::file_status(destination);
        status && status->is_regular && status->size != 0) {
      continue;
    }

    InstallProgress start{product_id, "download",       index, total_files, entry.path,
                          0,          entry.object.size};
    send(app, start);
    // Each throttled report copies the start record and replaces only the byte counts, so the
    // index and path stay those of the current file.
    r2::ProgressThrottle throttle([&app, &start](std::uint64_t done, std::uint64_t total) {
      InstallProgress progress = start;
      progress.file_bytes_done = done;
      progress.file_bytes_total = total;
      send(app, progress);
    });
    if (auto downloaded =
            r2::download_object(client, entry.object.key, destination, std::move(throttle));
        !downloaded) {
      return fail(std::move(downloaded).error());
    }

    // The file on disk must match the listed object size exactly. On a mismatch the file is
    // removed, so the next run downloads it again instead of skipping it as present.
    const auto status = platform::file_status(destination);
    if (!status || !status->is_regular || status->size != entry.object.size) {
      platform::remove_file(destination);
      return fail("Downloaded '" + entry.path + "' but size verification failed (expected " +
                  std::to_string(entry.object.size) + " bytes)");
    }
  }

  // The "done" event has index equal to total_files, as in 3 of 3, with an empty file name and
  // zero byte counts.
  send(app, InstallProgress{product_id, "done", total_files, total_files, "", 0, 0});

  if (!plan->launch_index) return folder->string();
  const auto& target = plan->files[*plan->launch_index].path;
  const auto program = join_path(*folder, target);
  // The target may be an empty object that the loop never wrote, so it is checked on disk before
  // launching.
  if (!platform::is_file(program)) {
    return fail("Downloaded files but '" + target + "' is missing on disk");
  }
  if (auto launched = launch_exe(program); !launched) return fail(std::move(launched).error());
  return program.string();
}

}  // namespace kolvane
