/*
 * Tests open_url, open_product_folder and launch_exe with a fake xdg-open placed first on PATH
 * that records each call, then checks the records and the refusal texts. The opener runs detached,
 * so results are polled from the record file with wait_for_line. The tests also check that the
 * opener gets no bucket variables and gets the open file limit from before the loader raised it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "commands/launch.hpp"
#include "commands/opening.hpp"
#include "started_program.hpp"
#include "support/files.hpp"
#include "wait_for.hpp"

namespace kolvane {
namespace {

using testing::TempFolder;

// A fake "xdg-open" first on PATH that appends "<argument count>:<first argument>" to a file.
class FakeOpener : public ::testing::Test {
 protected:
  // PATH is kept as found so TearDown can restore it; an unset PATH comes back as an empty one.
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    std::filesystem::create_directories(bin());
    // The argument count in each record shows that a link with blanks, quotes or dollar signs
    // still reached the opener as a single argument.
    testing::write_script(bin() / "xdg-open",
                          "printf '%s:%s\\n' \"$#\" \"$1\" >> '" + record().string() + "'");
    ::setenv("PATH", (bin().string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  std::filesystem::path bin() const { return temp_.path() / "bin"; }
  std::filesystem::path record() const { return temp_.path() / "opened"; }
  AppHandle app() const {
    AppHandle handle;
    // The data folder lies inside the temporary folder, so products() matches the layout the code
    // under test builds below it.
    handle.local_data_dir = [data = temp_.path() / "data"] {
      return std::optional<std::filesystem::path>(data);
    };
    return handle;
  }
  std::filesystem::path products() const {
    return temp_.path() / "data" / "com.kolvane.loader" / "products";
  }

  TempFolder temp_;
  std::string saved_path_;
};

TEST_F(FakeOpener, OpenUrlPassesHttpsLinksAsOneArgument) {
  ASSERT_TRUE(open_url("https://"));
  EXPECT_EQ(testing::wait_for_line(record()), "1:https://\n");
  // Removed so the next wait sees only the next call's line.
  std::filesystem::remove(record());
  ASSERT_TRUE(open_url("https://x.test/a b?q=\"1\"&r=$HOME"));
  EXPECT_EQ(testing::wait_for_line(record()), "1:https://x.test/a b?q=\"1\"&r=$HOME\n");
}

TEST_F(FakeOpener, OpenUrlRefusesEverythingElse) {
  for (const char* url : {"http://x", "HTTPS://x", " https://x", "", "file:///etc/passwd"}) {
    const auto opened = open_url(url);
    ASSERT_FALSE(opened) << url;
    EXPECT_EQ(opened.error(), "Only https URLs are allowed") << url;
  }
  EXPECT_FALSE(open_url(std::string("https://a\0b", 11))) << "a NUL byte fails the start";
}

TEST_F(FakeOpener, OpenProductFolderCreatesTheFolderOfANeverInstalledProduct) {
  const auto folder = products() / "with blank";
  ASSERT_FALSE(std::filesystem::exists(folder));
  ASSERT_TRUE(open_product_folder(app(), "with blank"));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(testing::wait_for_line(record()), "1:" + folder.string() + "\n");
  std::filesystem::remove(record());
  ASSERT_TRUE(open_product_folder(app(), "with blank")) << "a second call finds the folder";
  EXPECT_EQ(testing::wait_for_line(record()), "1:" + folder.string() + "\n");
}

TEST_F(FakeOpener, OpenProductFolderFailures) {
  std::filesystem::create_directories(products());
  std::ofstream(products() / "occupied").close();
  // A plain file where the product folder belongs makes folder creation fail with the system error
  // text.
  EXPECT_EQ(open_product_folder(app(), "occupied").error(), "File exists (os error 17)");
  EXPECT_EQ(open_product_folder(AppHandle{}, "alpha").error(), "unknown path");
  EXPECT_EQ(open_product_folder(app(), "../../x").error(),
            "Refusing product id '../../x': it leads outside the products folder");
  // The refused id must create nothing, even above the products folder.
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "data" / "x"));
}

TEST_F(FakeOpener, TheOpenerGetsNoBucketSettingsAndTheOriginalOpenFileLimit) {
  // The loader's own limit is raised first, so the opener seeing the lower original value shows
  // that the limit is put back for children.
  const auto original = testing::raise_open_file_limit_from_below();
  testing::ScopedEnvironment environment(testing::bucket_variables_and_a_plain_one());
  const auto out = temp_.path() / "seen";
  testing::write_script(bin() / "xdg-open", testing::record_limit_and_environment(out));
  ASSERT_TRUE(open_url("https://x.test/"));
  const auto seen = testing::wait_for_record(out);
  EXPECT_EQ(seen.open_file_limit, std::to_string(original));
  EXPECT_EQ(testing::withheld_names_present(seen), std::vector<std::string>{});
  EXPECT_TRUE(testing::has_entry(seen, "KOLVANE_PLAIN=kept")) << "the rest is passed on";
}

TEST_F(FakeOpener, MissingOpenerIsAClearFailure) {
  const auto empty = temp_.path() / "empty";
  std::filesystem::create_directories(empty);
  ::setenv("PATH", empty.c_str(), 1);
  const auto opened = open_url("https://x");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "xdg-open not found");
}

TEST(LaunchExe, StartsTheProgramInItsOwnFolder) {
  TempFolder temp;
  const auto folder = temp.path() / "alpha" / "win";
  std::filesystem::create_directories(folder);
  const auto marker = temp.path() / "marker";
  // Downloaded programs carry no execute permission; launching gives it.
  testing::write_script(folder / "1.0.exe", "pwd > '" + marker.string() + "'",
                        /*executable=*/false);
  // Written with a doubled slash, as joined bucket paths may be.
  const auto program = std::filesystem::path((temp.path() / "alpha").string() + "/win//1.0.exe");
  // The doubled slash must not keep launch_exe from finding the program's folder; pwd in the
  // script shows it became the working directory.
  ASSERT_TRUE(launch_exe(program));
  EXPECT_EQ(testing::wait_for_line(marker), folder.string() + "\n");
}

TEST(LaunchExe, Failures) {
  TempFolder temp;
  std::ofstream(temp.path() / "readme.txt") << "not a program\n";
  const auto text = temp.path() / "readme.txt";
  // Launching gives the text file execute permission, so the failure comes from exec itself, and
  // the error names the file.
  const auto launched = launch_exe(text);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(),
            "Failed to launch '" + text.string() + "': Exec format error (os error 8)");

  // The parent folder does not exist here, and a bare name has no parent at all; both give the
  // same error form.
  const auto orphan = temp.path() / "removed" / "1.0.exe";
  EXPECT_EQ(launch_exe(orphan).error(), "'" + orphan.string() + "' has no valid parent directory");
  EXPECT_EQ(launch_exe("1.0.exe").error(), "'1.0.exe' has no valid parent directory");
}

}  // namespace
}  // namespace kolvane
