/*
 * Tests download_object end to end: first a real object from the shared bucket server, then
 * responses from the fault server that cut, stall, refuse or never reach the body. A download
 * writes into a part file in the destination's folder (1.0.part for 1.0.exe), and the destination
 * only appears once the body is complete. When the head is refused, no folder and no part file are
 * made. FaultDownload gives each test a reset fault server, a client and a temp folder whose
 * destination and part paths the checks read after the call. Progress is checked through
 * FrozenReports, whose throttle never sees time pass, so which reports get through does not depend
 * on the machine's speed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bucket_fixtures.hpp"
#include "r2/text.hpp"
#include "support/bounded_call.hpp"

namespace kolvane::r2::test {
namespace {

using kolvane::testing::ended_within;

using Reports = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
namespace fs = std::filesystem;

// A throttle whose clock never moves: only the first chunk and the one reaching the declared
// length pass, whatever the machine's speed.
struct FrozenReports {
  // Every (done, total) pair the throttle let through, in order of arrival.
  Reports reports;
  ProgressThrottle throttle() {
    // Read once here, so every clock reading the throttle makes later returns this same instant.
    const auto frozen = ProgressThrottle::Clock::now();
    // The callback captures `this`, so the throttle must not outlive this FrozenReports.
    return ProgressThrottle([this](auto done, auto total) { reports.emplace_back(done, total); },
                            [frozen] { return frozen; });
  }
};

TEST(Download, StreamsARealObjectIntoPlace) {
  auto& bucket = BucketServer::shared();
  bucket.reset();
  // 3 MiB plus 7 bytes, so the comparison below shows a short tail or a misplaced block.
  std::string bytes(3 * 1024 * 1024 + 7, '\0');
  // Each byte is derived from its index, so the content is not one repeated value.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
  bucket.put("alpha/bin/1.2.0.exe", bytes);
  auto client = client_for(bucket.settings());
  ASSERT_TRUE(client);
  TempFolder dir;
  // products/alpha/bin do not exist in the fresh temp folder, so the download has to create them.
  const fs::path destination = dir.path() / "products" / "alpha" / "bin" / "1.2.0.exe";

  // This throttle uses the real clock, so the number of reports depends on speed; only the last
  // report and the ordering are checked.
  Reports reports;
  auto done =
      download_object(*client, "alpha/bin/1.2.0.exe", destination,
                      ProgressThrottle([&](auto d, auto t) { reports.emplace_back(d, t); }));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(destination), bytes);
  // After a success no part file is left beside the destination.
  EXPECT_FALSE(fs::exists(part_path_for(destination)));
  ASSERT_FALSE(reports.empty());
  // Whatever else was throttled, the final report carries the full size as both done and total.
  EXPECT_EQ(reports.back(), std::make_pair<std::uint64_t>(bytes.size(), bytes.size()));
  // done grows strictly, so no report repeats without new bytes.
  for (std::size_t i = 1; i < reports.size(); ++i)
    EXPECT_LT(reports[i - 1].first, reports[i].first);
}

// Each test starts from an emptied fault server and a client with the default limits. A gtest
// fatal failure in SetUp skips the test body, so the tests never run with a null client.
class FaultDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    server.reset();
    client = client_for(server.settings());
    ASSERT_TRUE(client);
  }
  // Routes the one key every FaultDownload test uses to `response` and downloads it to
  // `destination`. A later call replaces the route, so a test can download twice.
  Result<void> download(FaultResponse response, ProgressThrottle throttle) {
    server.route("/loaders/alpha/1.0.exe", {std::move(response)});
    return download_object(*client, "alpha/1.0.exe", destination, std::move(throttle));
  }
  FaultServer& server = FaultServer::shared();
  HttpClientPtr client;
  // dir must stay declared before destination and part, because their initialisers read its path.
  TempFolder dir;
  fs::path destination = dir.path() / "alpha" / "1.0.exe";
  // Where the download keeps bytes until the body is complete: the destination's folder, with
  // .part in place of .exe.
  fs::path part = dir.path() / "alpha" / "1.0.part";
};

TEST_F(FaultDownload, DeclaredLengthReportsFirstAndLastChunk) {
  // Three 4-byte chunks with a declared length of 12. With the frozen clock, {4,12} and {12,12}
  // pass and the middle {8,12} is dropped.
  FaultResponse response = FaultResponse::reply(200, {"aaaa", "bbbb", "cccc"});
  response.chunk_delay_ms = 20;
  FrozenReports progress;
  auto done = download(response, progress.throttle());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(progress.reports, (Reports{{4, 12}, {12, 12}}));
  EXPECT_EQ(read_file(destination), "aaaabbbbcccc");
}

TEST_F(FaultDownload, UnknownLengthReportsEveryChunkWithTotalZero) {
  for (bool chunked : {false, true}) {
    FaultResponse response = FaultResponse::reply(200, {"aaaa", "bbbb", "cccc"});
    response.chunk_delay_ms = 30;
    // Without a declared length the total is reported as 0, and every chunk passes the frozen
    // throttle: 4, 8, then 12.
    response.content_length = false;
    // Both a close-delimited body (chunked false) and a chunked one must behave alike.
    response.chunked = chunked;
    FrozenReports progress;
    auto done = download(response, progress.throttle());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(progress.reports, (Reports{{4, 0}, {8, 0}, {12, 0}})) << "chunked " << chunked;
    EXPECT_EQ(read_file(destination), "aaaabbbbcccc");
  }
}

TEST_F(FaultDownload, ACutBodyFailsAndLeavesTheBytesInThePartFile) {
  FaultResponse response =
      FaultResponse::reply(200, {std::string(3000, 'a'), std::string(3000, 'b')});
  // The declared length is 6000 but only 4000 body bytes are sent: all 3000 'a' and the first 1000
  // 'b'.
  response.cut_after = 4000;
  auto done = download(response, ProgressThrottle([](auto, auto) {}));
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("Transferred a partial file")) << done.error();
  EXPECT_FALSE(fs::exists(destination));
  // The bytes that did arrive stay in the part file, and the destination is left untouched.
  EXPECT_EQ(read_file(part), std::string(3000, 'a') + std::string(1000, 'b'));

  // The next attempt truncates the stale part file and starts from byte 0.
  auto again = download(FaultResponse::reply(200, {"fresh"}), ProgressThrottle([](auto, auto) {}));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(read_file(destination), "fresh");
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(FaultDownload, RefusedStatusesCreateNothing) {
  // 599 has no standard phrase; status_text supplies the one used in the error, never the server's
  // "Whatever".
  for (int status : {403, 404, 599}) {
    FaultResponse response = FaultResponse::reply(status, {"<Error/>"});
    response.reason = "Whatever";
    FrozenReports progress;
    auto done = download(response, progress.throttle());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "R2 download 'alpha/1.0.exe' failed (" + status_text(status) + ")");
    EXPECT_TRUE(progress.reports.empty());
    // An empty temp folder shows that neither the alpha folder nor the part file is made before a
    // status is accepted.
    EXPECT_TRUE(fs::is_empty(dir.path())) << "no folder, no part file";
  }
}

TEST_F(FaultDownload, SilenceFailsWithCurlsTextWhereverItFalls) {
  // With kShortLimits' 20 s stall limit, each silence below ends in curl's time-out text within
  // the bound ended_within allows.
  auto quick = client_for(server.settings(), kShortLimits);
  ASSERT_TRUE(quick);
  const std::string body(4000, 'x');
  struct Case {
    std::string name;
    FaultResponse response;
    std::optional<std::string> part;  // nothing: no part file
  };
  const Case cases[] = {
      {"before the head", FaultResponse::reply(200, {body}).with_hold_before_head(), std::nullopt},
      {"after the head", FaultResponse::reply(200, {body}).with_hold_after(0), ""},
      // curl averages the speed over a few seconds: a single byte keeps the wait short.
      {"mid-body", FaultResponse::reply(200, {body}).with_hold_after(1), "x"},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    // Each case starts without the alpha folder, so the part-file check reflects this case alone.
    fs::remove_all(dir.path() / "alpha", ignored);
    server.route("/loaders/alpha/1.0.exe", {c.response});
    auto done = ended_within([quick, destination = destination] {
      return download_object(*quick, "alpha/1.0.exe", destination,
                             ProgressThrottle([](auto, auto) {}));
    });
    // An empty result from ended_within means the call was still running at its bound.
    ASSERT_TRUE(done) << c.name << ": download_object did not end: the stall limit does not hold";
    ASSERT_FALSE(*done) << c.name;
    EXPECT_TRUE(done->error().starts_with("Timeout was reached: Operation too slow"))
        << c.name << ": " << done->error();
    EXPECT_FALSE(fs::exists(destination)) << c.name;
    // The part file exists exactly when the head was accepted before the silence.
    EXPECT_EQ(fs::exists(part), c.part.has_value()) << c.name;
    if (c.part) {
      EXPECT_EQ(read_file(part), *c.part) << c.name;
    }
  }
}

TEST_F(FaultDownload, SlowButMovingBodiesFinish) {
  // Each pause is far shorter than the stall limit (a loaded machine stretches them), all of
  // them together longer.
  auto quick = client_for(server.settings(), kShortLimits);
  ASSERT_TRUE(quick);
  // Eight 100-byte chunks, 500 ms apart. The frozen throttle passes only the first and last
  // report: 100 and 800 out of 800.
  std::vector<std::string> chunks(8, std::string(100, 'm'));
  server.route("/loaders/alpha/1.0.exe",
               {FaultResponse::reply(200, chunks).with_chunk_delay_ms(500)});
  FrozenReports progress;
  auto done = download_object(*quick, "alpha/1.0.exe", destination, progress.throttle());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(destination), std::string(800, 'm'));
  EXPECT_EQ(progress.reports, (Reports{{100, 800}, {800, 800}}));
}

TEST_F(FaultDownload, ARefusedHeadEndsTheDownloadWhateverTheBodyDoes) {
  // With the short stall limit a download that waited for the body would end in a time-out text.
  auto quick = client_for(server.settings(), kShortLimits);
  ASSERT_TRUE(quick);
  struct Case {
    std::string name;
    FaultResponse response;
    std::string status;
  };
  // In every case the body misbehaves after a refusing status: bytes still owed on a closed
  // connection, a held connection, a hold partway through a chunked body, or a cut. The error
  // names only the status, so the head alone decided the outcome.
  const Case cases[] = {
      {"closed after the head, length still owed",
       FaultResponse::reply(403, {"<Error/>"}).with_declared_length(500).with_close_after_head(),
       "403 Forbidden"},
      {"held open after the head", FaultResponse::reply(403, {"<Error/>"}).with_hold_after(0),
       "403 Forbidden"},
      {"held mid-body",
       FaultResponse::reply(404, {"<Error>long</Error>"}).as_chunked().with_hold_after(3),
       "404 Not Found"},
      {"cut mid-body",
       FaultResponse::reply(503, {"busy"}).with_declared_length(100).with_cut_after(2),
       "503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    server.route("/loaders/alpha/1.0.exe", {c.response});
    FrozenReports progress;
    auto done = download_object(*quick, "alpha/1.0.exe", destination, progress.throttle());
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), "R2 download 'alpha/1.0.exe' failed (" + c.status + ")") << c.name;
    EXPECT_TRUE(progress.reports.empty()) << c.name;
    // Nothing was created and nothing was reported, whatever the body would have done.
    EXPECT_TRUE(fs::is_empty(dir.path())) << c.name << ": no folder, no part file";
  }
}

TEST_F(FaultDownload, AnAcceptedHeadMakesThePartFileBeforeAnyByte) {
  struct Case {
    std::string name;
    FaultResponse response;
  };
  // The server closes right after a 200 head, so no body byte arrives. The empty part file shows
  // that it is made when the head is accepted, not with the first byte.
  const Case cases[] = {
      {"declared length", FaultResponse::reply(200, {"payload"}).with_close_after_head()},
      {"chunked", FaultResponse::reply(200, {"payload"}).as_chunked().with_close_after_head()},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    // Each case starts without the alpha folder, so the part file found afterwards is this case's
    // own.
    fs::remove_all(dir.path() / "alpha", ignored);
    server.route("/loaders/alpha/1.0.exe", {c.response});
    FrozenReports progress;
    auto done = download_object(*client, "alpha/1.0.exe", destination, progress.throttle());
    ASSERT_FALSE(done) << c.name;
    EXPECT_TRUE(done.error().starts_with("Transferred a partial file"))
        << c.name << ": " << done.error();
    EXPECT_TRUE(fs::is_regular_file(part)) << c.name;
    EXPECT_EQ(read_file(part), "") << c.name;
    EXPECT_FALSE(fs::exists(destination)) << c.name;
    EXPECT_TRUE(progress.reports.empty()) << c.name;
  }
}

TEST_F(FaultDownload, EmptyBodyBecomesAnEmptyFileWithoutReports) {
  fs::create_directories(destination.parent_path());
  // A destination that already exists with old contents must end up as a zero-byte file.
  test::write_file(destination, "old contents are replaced");
  FrozenReports progress;
  auto done = download(FaultResponse::reply(200, {}), progress.throttle());
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(fs::is_regular_file(destination));
  EXPECT_EQ(fs::file_size(destination), 0u);
  // No chunk arrived, so no report is made at all, not even one of 0 bytes.
  EXPECT_TRUE(progress.reports.empty());
}

TEST_F(FaultDownload, FileSystemFailuresShowTheSystemText) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
    bool part_stays;
  };
  // part_stays says whether the failure came after the part file was made. When the destination is
  // a folder, the part file is written first. When a file blocks the folder path, nothing can be
  // made.
  const Case cases[] = {
      {"destination is a folder", [&] { fs::create_directories(destination / "inside"); },
       "Is a directory (os error 21)", true},
      {"folder path runs through a file",
       [&] { test::write_file(dir.path() / "alpha", "a file, not a folder"); },
       "Not a directory (os error 20)", false},
      {"part file cannot take the bytes",
       [&] {
         fs::create_directories(part.parent_path());
         // /dev/full opens for writing and fails every write with ENOSPC, so the part file opens
         // but cannot take the bytes.
         fs::create_symlink("/dev/full", part);
       },
       "No space left on device (os error 28)", true},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    fs::remove_all(dir.path() / "alpha", ignored);
    c.arrange();
    auto done =
        download(FaultResponse::reply(200, {"payload"}), ProgressThrottle([](auto, auto) {}));
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.error) << c.name;
    // symlink_status checks the part path itself without following it, so the link to /dev/full
    // counts as the part file.
    EXPECT_EQ(fs::exists(fs::symlink_status(part)), c.part_stays) << c.name;
  }
}

}  // namespace
}  // namespace kolvane::r2::test
