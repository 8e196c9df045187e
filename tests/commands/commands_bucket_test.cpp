// The command bodies against the TLS test bucket (moto) and the fault server.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>

#include "commands/installer.hpp"
#include "commands/json_writers.hpp"
#include "commands/product_list.hpp"
#include "commands/version_list.hpp"
#include "started_program.hpp"
#include "support/bounded_call.hpp"
#include "support/files.hpp"
#include "support/test_servers.hpp"
#include "wait_for.hpp"

namespace kolvane {
namespace {

using testing::BucketServer;
using testing::FaultResponse;
using testing::FaultServer;

// A single unpaged listing body for the fault server. Keys go in unescaped, so test keys must
// avoid XML markup characters.
std::string listing_xml(const std::vector<r2::ObjectEntry>& objects) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><Name>loaders</Name>"
      "<IsTruncated>false</IsTruncated>";
  for (const auto& object : objects) {
    xml += "<Contents><Key>" + object.key + "</Key><Size>" + std::to_string(object.size) +
           "</Size></Contents>";
  }
  return xml + "</ListBucketResult>";
}

FaultResponse body(std::string bytes) {
  FaultResponse response;
  // The whole body is sent as one chunk.
  response.chunks = {std::move(bytes)};
  return response;
}

// Progress reports of one file collapse into its last one: their number depends on chunking.
std::vector<std::string> event_lines(const std::vector<InstallProgress>& events) {
  std::vector<std::string> lines;
  bool last_was_progress = false;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& e = events[i];
    const std::string line = e.product_id + " " + e.phase + " " + std::to_string(e.index) + "/" +
                             std::to_string(e.total_files) + " " + e.current_file + " " +
                             std::to_string(e.file_bytes_done) + "/" +
                             std::to_string(e.file_bytes_total);
    // An event counts as progress when it follows a download event of the same file. A file's
    // first event stays, and each following run collapses onto its last entry. For example,
    // 0/4000, 1000/4000, 4000/4000 become 0/4000 and 4000/4000.
    const bool progress = i > 0 && e.phase == "download" && events[i - 1].phase == "download" &&
                          events[i - 1].index == e.index;
    if (progress && last_was_progress) {
      lines.back() = line;
    } else {
      lines.push_back(line);
    }
    last_was_progress = progress;
  }
  return lines;
}

class BucketCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bucket server is shared across tests, so its objects and recorded requests are cleared
    // first.
    bucket().reset();
    use_client(bucket().settings());
    app_.local_data_dir = [data = temp_.path() / "data"] {
      return std::optional<std::filesystem::path>(data);
    };
    // Progress may be reported from threads other than the caller's, hence the mutex around the
    // list.
    app_.emit_install_progress = [this](const InstallProgress& progress) {
      std::lock_guard lock(events_mutex_);
      events_.push_back(progress);
    };
  }

  static BucketServer& bucket() { return BucketServer::shared(); }
  static FaultServer& faults() {
    auto& server = FaultServer::shared();
    return server;
  }

  void use_client(const r2::Settings& settings) {
    auto client = r2::make_http_client(settings);
    ASSERT_TRUE(client) << client.error();
    // Replacing the client in state_ points every later command at that server.
    state_.client = *client;
  }
  void use_fault_server() {
    // Routes and requests from earlier tests are dropped before the client switches over.
    faults().reset();
    use_client(faults().settings());
  }

  std::filesystem::path products() const {
    // The folder where the commands put products under the data dir, as the install tests expect.
    return temp_.path() / "data" / "com.kolvane.loader" / "products";
  }
  std::vector<std::string> events() {
    std::lock_guard lock(events_mutex_);
    return event_lines(events_);
  }
  // Requests whose method and path (the target before any '?') are `line`.
  std::size_t count_requests(const std::string& line) {
    std::size_t count = 0;
    for (const auto& request : bucket().requests()) {
      // The query part is dropped before comparing, so "GET /loaders/?x" counts as "GET
      // /loaders/".
      count += request.substr(0, request.find('?')) == line ? 1 : 0;
    }
    return count;
  }
  void put_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  testing::TempFolder temp_;
  AppState state_;
  AppHandle app_;
  std::mutex events_mutex_;
  std::vector<InstallProgress> events_;
};

TEST_F(BucketCommands, ProductListWithoutInformationFiles) {
  bucket().put("beta/1.0.exe", "b");
  bucket().put("alpha/1.0.exe", "a");
  const auto products = list_products(state_);
  ASSERT_TRUE(products) << products.error();
  // With no information files the name is the id and the order is INT64_MAX. alpha comes before
  // beta even though beta was stored first.
  EXPECT_EQ(to_json(*products), R"([{"id":"alpha","name":"alpha","image":null,"featured":false,)"
                                R"("order":9223372036854775807,"store":null,"resellers":[]},)"
                                R"({"id":"beta","name":"beta","image":null,"featured":false,)"
                                R"("order":9223372036854775807,"store":null,"resellers":[]}])");
}

TEST_F(BucketCommands, ProductListReadsRootFileThenFolderFilesOfTheRest) {
  bucket().put("info.json", R"({
    "products": {
      "alpha": {"name": "Alpha", "featured": true, "image": " https://img/a.png ",
                "store": "http://plain"},
      "ghost": {"name": "Ghost"}
    },
    "resellers": [
      {"name": "Later", "url": "https://later", "products": ["beta"], "order": 9},
      {"name": "Shop", "url": "https://shop", "products": ["alpha", "beta"],
       "payments": [" Card", "Card", "", "card"], "order": 1},
      {"name": "Plain", "url": "http://plain", "products": ["alpha"]}
    ]})");
  bucket().put("alpha/info.json", R"({"name": "never read"})");
  bucket().put("alpha/1.0.exe", "a");
  bucket().put("beta/info.json", R"({"name": "Beta", "order": 1, "store": " https://b "})");
  bucket().put("beta/1.0.exe", "b");
  bucket().put("gamma/info.json", "{");  // invalid: fallbacks
  bucket().put("gamma/1.0.exe", "g");
  bucket().put("delta/1.0.exe", "d");  // no file at all: fallbacks

  const auto products = list_products(state_);
  ASSERT_TRUE(products) << products.error();
  // alpha keeps its root entry with its image trimmed and its http store dropped. beta uses its
  // own file, while gamma (invalid) and delta (no file) fall back. beta's resellers come out as
  // Shop then Later, even though Later comes first in the file; their order values are 1 and 9.
  // Plain is dropped for its http url.
  EXPECT_EQ(to_json(*products),
            R"([{"id":"alpha","name":"Alpha","image":"https://img/a.png","featured":true,)"
            R"("order":9223372036854775807,"store":null,"resellers":[{"name":"Shop",)"
            R"("url":"https://shop","payments":["Card","card"]}]},)"
            R"({"id":"beta","name":"Beta","image":null,"featured":false,"order":1,)"
            R"("store":"https://b","resellers":[{"name":"Shop","url":"https://shop",)"
            R"("payments":["Card","card"]},{"name":"Later","url":"https://later","payments":[]}]},)"
            R"({"id":"delta","name":"delta","image":null,"featured":false,)"
            R"("order":9223372036854775807,"store":null,"resellers":[]},)"
            R"({"id":"gamma","name":"gamma","image":null,"featured":false,)"
            R"("order":9223372036854775807,"store":null,"resellers":[]}])");
  EXPECT_EQ(count_requests("GET /loaders/info.json"), 1u);
  EXPECT_EQ(count_requests("GET /loaders/alpha/info.json"), 0u) << "covered by the root file";
  for (const char* folder : {"beta", "gamma", "delta"}) {
    EXPECT_EQ(count_requests("GET /loaders/" + std::string(folder) + "/info.json"), 1u) << folder;
  }
}

TEST_F(BucketCommands, AnInvalidRootFileCountsAsNone) {
  // One reseller without "url" spoils the whole file, products map included.
  bucket().put("info.json", R"({"products": {"alpha": {"name": "Root"}},
                               "resellers": [{"name": "No url", "products": ["alpha"]}]})");
  // A folder file may be an array of the five InfoJson fields in order; here that sets the name
  // and the order.
  bucket().put("alpha/info.json", R"(["Own", null, null, 2, null])");
  bucket().put("alpha/1.0.exe", "a");
  const auto products = list_products(state_);
  ASSERT_TRUE(products) << products.error();
  ASSERT_EQ(products->size(), 1u);
  EXPECT_EQ((*products)[0].name, "Own");
  EXPECT_EQ((*products)[0].order, 2);
  EXPECT_TRUE((*products)[0].resellers.empty());
  // Because the root file is discarded, alpha's own file is fetched after all.
  EXPECT_EQ(count_requests("GET /loaders/alpha/info.json"), 1u);
}

TEST_F(BucketCommands, ABucketWithoutFoldersFails) {
  for (const bool with_root_objects : {false, true}) {
    bucket().reset();
    if (with_root_objects) {
      bucket().put("info.json", "{}");
      bucket().put("readme.txt", "x");
    }
    const auto products = list_products(state_);
    ASSERT_FALSE(products);
    EXPECT_EQ(products.error(),
              "The bucket contains no folders. Each product must live in its own folder.");
    // reset also clears the request log, so each pass counts its own single root-file read.
    EXPECT_EQ(count_requests("GET /loaders/info.json"), 1u);
  }
}

TEST_F(BucketCommands, AFailingListingEndsEveryCommandWithItsText) {
  use_fault_server();
  FaultResponse denied = body("<Error>denied</Error>");
  denied.status = 403;
  faults().route("/loaders/", {denied});
  int lookups = 0;
  // Counts calls, to show that the data folder is not looked up before a failed listing.
  app_.local_data_dir = [&] {
    ++lookups;
    return std::optional<std::filesystem::path>(temp_.path() / "data");
  };
  const std::string text = "R2 list failed (403 Forbidden): <Error>denied</Error>";

  EXPECT_EQ(list_products(state_).error(), text);
  EXPECT_EQ(faults().requests().size(), 1u) << "neither root nor folder files are read";
  EXPECT_EQ(get_versions(state_, app_, "alpha").error(), text);
  EXPECT_EQ(lookups, 0) << "the folder is looked up only after the listing";
  // Install fails with the listing text before any download, so no progress is sent.
  EXPECT_EQ(install_and_launch(app_, "alpha", "1.0.exe", state_).error(), text);
  EXPECT_TRUE(events().empty());
}

TEST_F(BucketCommands, VersionListNewestFirstWithWhatIsOnDisk) {
  bucket().put("alpha/new/1.0.exe", "1234");
  bucket().put("alpha/old/1.0.exe", "1234");
  bucket().put("alpha/old/2.0.EXE", "12345");
  bucket().put("alpha/10.exe", "");
  bucket().put("alpha/1.0.Exe", "x");
  bucket().put("alpha/info.json", "{}");
  bucket().put("alpha/readme.txt", "x");
  bucket().put("alphabet/9.exe", "x");
  put_file(products() / "alpha" / "old" / "2.0.EXE", "12");  // other length, not empty
  put_file(products() / "alpha" / "new" / "1.0.exe", "");    // empty: not downloaded

  const auto versions = get_versions(state_, app_, "alpha");
  ASSERT_TRUE(versions) << versions.error();
  // 10.exe sorts above 2.0.EXE, so versions compare as numbers, not text; equal versions follow
  // path order. Any non-empty local file counts as downloaded whatever its length, an empty one
  // does not, and a zero-size listed file is still shown.
  EXPECT_EQ(to_json(*versions),
            R"([{"file":"10.exe","path":"10.exe","size":0,"downloaded":false},)"
            R"({"file":"2.0.EXE","path":"old/2.0.EXE","size":5,"downloaded":true},)"
            R"({"file":"1.0.exe","path":"new/1.0.exe","size":4,"downloaded":false},)"
            R"({"file":"1.0.exe","path":"old/1.0.exe","size":4,"downloaded":false}])");
}

TEST_F(BucketCommands, VersionListOnlyLooks) {
  bucket().put("beta/1.0.exe", "1");
  bucket().put("beta/data.bin", "1");
  const auto versions = get_versions(state_, app_, "beta");
  ASSERT_TRUE(versions) << versions.error();
  EXPECT_EQ(to_json(*versions),
            R"([{"file":"1.0.exe","path":"1.0.exe","size":1,"downloaded":false}])");
  EXPECT_FALSE(std::filesystem::exists(products() / "beta")) << "nothing is created";
  // A product with no folder gives an empty list, not an error.
  EXPECT_EQ(to_json(*get_versions(state_, app_, "nothing")), "[]");
  AppHandle no_data_dir;
  // A handle without a data-dir lookup gives this text.
  EXPECT_EQ(get_versions(state_, no_data_dir, "beta").error(), "unknown path");
}

TEST_F(BucketCommands, InstallSendsEventsSkipsPresentFilesAndLaunches) {
  const auto folder = products() / "alpha";
  const auto marker = temp_.path() / "marker";
  const std::string program = "#!/bin/sh\npwd > '" + marker.string() + "'\n";
  bucket().put("alpha/", "");  // a folder marker is no file
  bucket().put("alpha/1.0.exe", program);
  bucket().put("alpha/2.0.exe", "other version");
  bucket().put("alpha/data/a.bin", "present");
  bucket().put("alpha/empty.dat", "");
  bucket().put("alpha/z.txt", "zz");
  put_file(folder / "data" / "a.bin", "x");
  put_file(folder / "z.txt", "");  // an empty local file is fetched again

  const auto launched = install_and_launch(app_, "alpha", "1.0.exe", state_);
  ASSERT_TRUE(launched) << launched.error();
  EXPECT_EQ(*launched, folder.string() + "/1.0.exe");
  const auto size = std::to_string(program.size());
  // There are four files: 1.0.exe (index 0), data/a.bin (1, present and skipped), empty.dat (2,
  // listed empty, never written) and z.txt (3, fetched again because its local copy is empty).
  // 2.0.exe falls to the choice. The end event has an empty file name and 0/0 bytes.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "alpha download 0/4 1.0.exe 0/" + size,
                          "alpha download 0/4 1.0.exe " + size + "/" + size,
                          "alpha download 3/4 z.txt 0/2",
                          "alpha download 3/4 z.txt 2/2",
                          "alpha done 4/4  0/0",
                      }));
  // The script writes its working directory, which shows the program runs inside its product
  // folder.
  EXPECT_EQ(testing::wait_for_line(marker), folder.string() + "\n");
  EXPECT_EQ(testing::read_file(folder / "data" / "a.bin"), "x") << "present files are kept";
  EXPECT_EQ(testing::read_file(folder / "z.txt"), "zz");
  EXPECT_FALSE(std::filesystem::exists(folder / "2.0.exe"));
  EXPECT_FALSE(std::filesystem::exists(folder / "empty.dat"));

  // Again: everything is there, so the only event is the end, and the program starts again.
  events_.clear();
  std::filesystem::remove(marker);
  bucket().clear_requests();
  ASSERT_TRUE(install_and_launch(app_, "alpha", "1.0.exe", state_));
  EXPECT_EQ(events(), (std::vector<std::string>{"alpha done 4/4  0/0"}));
  EXPECT_EQ(bucket().requests().size(), 1u) << "one listing, no download";
  EXPECT_EQ(testing::wait_for_line(marker), folder.string() + "\n");
}

TEST_F(BucketCommands, InstallWithoutChoiceFetchesEverythingAndStartsNothing) {
  bucket().put("alpha/1.0.exe", "one");
  bucket().put("alpha/win/2.0.exe", "two");
  bucket().put("alpha/data.bin", "data");
  for (const auto& choice : {std::optional<std::string>(), std::optional<std::string>("")}) {
    std::filesystem::remove_all(products());
    const auto installed = install_and_launch(app_, "alpha", choice, state_);
    ASSERT_TRUE(installed) << installed.error();
    // Without a launch, the result is the product folder. An empty choice acts like no choice.
    EXPECT_EQ(*installed, (products() / "alpha").string());
    EXPECT_EQ(testing::read_file(products() / "alpha" / "win" / "2.0.exe"), "two");
    EXPECT_EQ(testing::read_file(products() / "alpha" / "1.0.exe"), "one");
    EXPECT_EQ(testing::read_file(products() / "alpha" / "data.bin"), "data");
  }
}

TEST_F(BucketCommands, InstallFailuresBeforeAnyDownload) {
  bucket().put("alpha/1.0.exe", "one");
  bucket().put("alpha/readme.txt", "text");
  bucket().put("beta/", "");
  EXPECT_EQ(install_and_launch(app_, "alpha", "2.0.exe", state_).error(),
            "Selected version '2.0.exe' was not found in bucket folder 'alpha'");
  EXPECT_EQ(install_and_launch(app_, "beta", std::nullopt, state_).error(),
            "No files found in bucket folder 'beta'");
  EXPECT_EQ(install_and_launch(AppHandle{}, "alpha", "1.0.exe", state_).error(), "unknown path");
  // The parent piece in the id is refused before anything is created, so no outside folder
  // appears.
  EXPECT_EQ(install_and_launch(app_, "../outside", std::nullopt, state_).error(),
            "Refusing product id '../outside': it leads outside the products folder");
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(std::filesystem::exists(products() / "alpha" / "1.0.exe"));
  EXPECT_FALSE(std::filesystem::exists(products().parent_path() / "outside"));
}

TEST_F(BucketCommands, AChosenVersionListedEmptyIsMissingOnDisk) {
  bucket().put("alpha/1.0.exe", "");
  bucket().put("alpha/data.bin", "d");
  EXPECT_EQ(install_and_launch(app_, "alpha", "1.0.exe", state_).error(),
            "Downloaded files but '1.0.exe' is missing on disk");
  // The chosen file is listed with size 0, so it is never written, and the launch check finds it
  // missing only after the other files and the end event.
  EXPECT_EQ(events(),
            (std::vector<std::string>{"alpha download 1/2 data.bin 0/1",
                                      "alpha download 1/2 data.bin 1/1", "alpha done 2/2  0/0"}));
}

TEST_F(BucketCommands, AStartFailureComesAfterTheEndEvent) {
  bucket().put("alpha/1.0.exe", "no program, just text\n");
  const auto launched = install_and_launch(app_, "alpha", "1.0.exe", state_);
  const auto program = (products() / "alpha" / "1.0.exe").string();
  ASSERT_FALSE(launched);
  // The text has no interpreter line, so starting it fails with the system's exec-format error,
  // reported after the end event.
  EXPECT_EQ(launched.error(), "Failed to launch '" + program + "': Exec format error (os error 8)");
  EXPECT_EQ(events().back(), "alpha done 1/1  0/0");
}

TEST_F(BucketCommands, ASizeMismatchDeletesTheFileAndKeepsEarlierOnes) {
  use_fault_server();
  faults().route("/loaders/", {body(listing_xml({{"alpha/a.txt", 3}, {"alpha/1.0.exe", 10}}))});
  faults().route("/loaders/alpha/a.txt", {body("abc")});
  faults().route("/loaders/alpha/1.0.exe", {body("12345")});  // 5 bytes, listed as 10
  const auto installed = install_and_launch(app_, "alpha", "1.0.exe", state_);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            "Downloaded '1.0.exe' but size verification failed (expected 10 bytes)");
  EXPECT_FALSE(std::filesystem::exists(products() / "alpha" / "1.0.exe"));
  EXPECT_EQ(testing::read_file(products() / "alpha" / "a.txt"), "abc");
  // The first event announces the listed 10 bytes, while the last reports the 5 bytes actually
  // received. The earlier a.txt stays on disk.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "alpha download 0/2 a.txt 0/3", "alpha download 0/2 a.txt 3/3",
                          "alpha download 1/2 1.0.exe 0/10", "alpha download 1/2 1.0.exe 5/5"}))
      << "no end event after a failure";
}

TEST_F(BucketCommands, ACutDownloadLeavesItsPartFileAndARerunCompletes) {
  use_fault_server();
  const std::string data(100, 'x');
  faults().route("/loaders/", {body(listing_xml({{"alpha/data.bin", 100}}))});
  FaultResponse cut = body(data);
  cut.cut_after = 40;
  // The first request is cut after 40 bytes, and the second serves the whole body.
  faults().route("/loaders/alpha/data.bin", {cut, body(data)});

  const auto first = install_and_launch(app_, "alpha", std::nullopt, state_);
  ASSERT_FALSE(first);
  // The unfinished download sits beside the target under the .part extension and survives the
  // failure.
  const auto part = products() / "alpha" / "data.part";
  EXPECT_EQ(std::filesystem::file_size(part), 40u);
  EXPECT_FALSE(std::filesystem::exists(products() / "alpha" / "data.bin"));

  const auto second = install_and_launch(app_, "alpha", std::nullopt, state_);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(testing::read_file(products() / "alpha" / "data.bin"), data);
  // A successful rerun leaves the full file and removes the part file.
  EXPECT_FALSE(std::filesystem::exists(part));
}

TEST_F(BucketCommands, KeysLeadingOutsideTheProductFolderAreRefused) {
  use_fault_server();
  faults().route(
      "/loaders/",
      {body(listing_xml(
          {{"alpha/1.0.exe", 3}, {"alpha/../beta/evil.dll", 4}, {"alpha/../2.0.exe", 4}}))});
  EXPECT_EQ(install_and_launch(app_, "alpha", std::nullopt, state_).error(),
            "Refusing 'alpha/../beta/evil.dll': it leads outside the product folder");
  // The whole plan is refused after the listing, before any download request.
  EXPECT_EQ(faults().requests().size(), 1u) << "nothing downloaded";
  EXPECT_FALSE(std::filesystem::exists(products() / "beta"));

  put_file(products() / "2.0.exe", "looks installed");
  const auto versions = get_versions(state_, app_, "alpha");
  ASSERT_TRUE(versions) << versions.error();
  // get_versions still lists the key. ../2.0.exe shows as not downloaded even though a file sits
  // where that path would lead, outside alpha's folder.
  EXPECT_EQ(to_json(*versions),
            R"([{"file":"2.0.exe","path":"../2.0.exe","size":4,"downloaded":false},)"
            R"({"file":"1.0.exe","path":"1.0.exe","size":3,"downloaded":false}])");
}

TEST_F(BucketCommands, InstallsOfOneProductTakeTurns) {
  bucket().put("alpha/a.bin", std::string(1000, 'a'));
  bucket().put("alpha/b.bin", std::string(1000, 'b'));
  // The delay keeps the installs overlapping, so they really contend for the same product.
  bucket().set_delay_ms(50);  // keeps both installs in flight together
  // Placeholder failures, each overwritten by its own thread.
  std::vector<Result<std::string>> results(4, fail(""));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back(
        [&, i] { results[i] = install_and_launch(app_, "alpha", std::nullopt, state_); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_TRUE(result) << result.error();
  // Each file is fetched once: the installs take turns, and later ones find the files already
  // present.
  EXPECT_EQ(count_requests("GET /loaders/alpha/a.bin"), 1u);
  EXPECT_EQ(count_requests("GET /loaders/alpha/b.bin"), 1u);
  EXPECT_EQ(testing::read_file(products() / "alpha" / "b.bin"), std::string(1000, 'b'));
}

TEST_F(BucketCommands, TheLaunchedVersionGetsNoBucketSettingsAndTheOriginalOpenFileLimit) {
  const auto original = testing::raise_open_file_limit_from_below();
  testing::ScopedEnvironment environment(testing::bucket_variables_and_a_plain_one());
  const auto out = temp_.path() / "seen";
  bucket().put("alpha/1.0.exe", "#!/bin/sh\n" + testing::record_limit_and_environment(out) + "\n");
  const auto launched = install_and_launch(app_, "alpha", "1.0.exe", state_);
  ASSERT_TRUE(launched) << launched.error();
  const auto seen = testing::wait_for_record(out);
  // The program sees the limit from before the test raised it, not the raised one.
  EXPECT_EQ(seen.open_file_limit, std::to_string(original));
  // Bucket variables are withheld from the program, while other variables are passed on.
  EXPECT_EQ(testing::withheld_names_present(seen), std::vector<std::string>{});
  EXPECT_TRUE(testing::has_entry(seen, "KOLVANE_PLAIN=kept")) << "the rest is passed on";
}

// Starts the install program with the bucket settings; its answer goes to `out`.
pid_t start_install_process(const r2::Settings& settings, const std::filesystem::path& data,
                            const std::string& product_id, const std::filesystem::path& out) {
  // The helper program gets the data folder and the product id as its arguments.
  std::vector<std::string> args = {KOLVANE_INSTALL_PROCESS_PATH, data.string(), product_id};
  // The child inherits nothing else: it gets only the bucket settings plus PATH and the sanitizer
  // options when they are set.
  std::vector<std::string> environment = {
      "KOLVANE_R2_ENDPOINT=" + settings.endpoint,
      "KOLVANE_R2_ACCESS_KEY_ID=" + settings.access_key_id,
      "KOLVANE_R2_SECRET_ACCESS_KEY=" + settings.secret_access_key,
      "KOLVANE_R2_CA_FILE=" + settings.ca_file,
  };
  for (const char* name : {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name))
      environment.push_back(name + std::string("=") + value);
  }
  // The pointer arrays point into args and environment, so those vectors must outlive posix_spawn.
  // The trailing null ends each list.
  const auto pointers = [](std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& text : texts) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
  };
  auto argv = pointers(args);
  auto envp = pointers(environment);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to out, truncated first.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // -1 marks a failed spawn; the caller asserts on it.
  return spawned == 0 ? pid : -1;
}

TEST_F(BucketCommands, InstallsOfOneProductInTwoProcessesTakeTurns) {
  const std::string program(256 * 1024, 'p');
  const std::string data(64 * 1024, 'd');
  bucket().put("alpha/1.0.exe", program);
  bucket().put("alpha/data.bin", data);
  bucket().set_delay_ms(100);  // keeps the first install in flight while the second starts

  std::vector<pid_t> loaders;
  for (const char* out : {"first", "second"}) {
    loaders.push_back(start_install_process(bucket().settings(), temp_.path() / "data", "alpha",
                                            temp_.path() / out));
    ASSERT_GT(loaders.back(), 0);
  }
  for (std::size_t i = 0; i < loaders.size(); ++i) {
    // ended_within bounds the wait, so a hung child cannot stall the suite.
    auto status = testing::ended_within([pid = loaders[i]] {
      int status = 0;
      return ::waitpid(pid, &status, 0) == pid ? status : -1;
    });
    if (!status) {
      // Kills this child and every later one before failing, so none is left running.
      for (std::size_t left = i; left < loaders.size(); ++left) ::kill(loaders[left], SIGKILL);
      FAIL() << "an install program did not end";
    }
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  }
  for (const char* out : {"first", "second"}) {
    EXPECT_EQ(testing::read_file(temp_.path() / out), (products() / "alpha").string() + "\n");
  }
  EXPECT_EQ(testing::read_file(products() / "alpha" / "1.0.exe"), program);
  EXPECT_EQ(testing::read_file(products() / "alpha" / "data.bin"), data);
  // Each process lists once, and the second finds the files already on disk.
  EXPECT_EQ(count_requests("GET /loaders/"), 2u) << "each lists";
  EXPECT_EQ(count_requests("GET /loaders/alpha/1.0.exe"), 1u) << "the second finds it on disk";
  EXPECT_EQ(count_requests("GET /loaders/alpha/data.bin"), 1u);
}

TEST_F(BucketCommands, ADotOrEmptyProductIdIsRefusedLikeAParentOne) {
  bucket().put("alpha/1.0.exe", "alpha's own");
  bucket().put("./alpha/1.0.exe", "from the folder named dot");
  for (const std::string id : {".", ""}) {
    const std::string text =
        "Refusing product id '" + id + "': it leads outside the products folder";
    // "." and "" are refused with the same text as a parent id, whether or not a file is chosen,
    // and for the version list too.
    EXPECT_EQ(install_and_launch(app_, id, "alpha/1.0.exe", state_).error(), text);
    EXPECT_EQ(install_and_launch(app_, id, std::nullopt, state_).error(), text);
    EXPECT_EQ(get_versions(state_, app_, id).error(), text);
  }
  EXPECT_FALSE(std::filesystem::exists(products() / "alpha")) << "nothing lands in alpha's folder";
  EXPECT_TRUE(events().empty());
  // The list still shows every bucket folder; only the commands refuse this one.
  const auto listed = list_products(state_);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  // The list still shows the folder named dot, sorted before alpha.
  EXPECT_EQ((*listed)[0].id, ".");
}

}  // namespace
}  // namespace kolvane
