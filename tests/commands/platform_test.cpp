/*
 * Tests the POSIX layer the commands rely on: the data folder from XDG_DATA_HOME or HOME, error
 * texts with errno numbers, folder creation and locking, and the open file limit. It also covers
 * the child environment without KOLVANE_R2_ variables, file status, program search and detached
 * starts. The detached-start tests run small shell scripts that write what they see of their own
 * process into a file, which the test polls because start_detached does not wait.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/platform.hpp"
#include "started_program.hpp"
#include "support/files.hpp"
#include "wait_for.hpp"

namespace kolvane {
namespace {

using testing::TempFolder;

// An XDG value counts only when absolute; otherwise HOME/.local/share is used, and HOME must be
// set, non-empty and absolute, else there is no data folder. A trailing slash on HOME is not
// doubled.
TEST(LocalDataDir, XdgDataHomeWhenAbsoluteElseHome) {
  const struct {
    const char* xdg;
    const char* home;
    std::optional<std::string> expected;
  } cases[] = {
      {"/x/data", "/home/u", "/x/data"},
      {"relative/data", "/home/u", "/home/u/.local/share"},
      {"", "/home/u/", "/home/u/.local/share"},
      {nullptr, "/home/u", "/home/u/.local/share"},
      {nullptr, nullptr, std::nullopt},
      {"", "", std::nullopt},
      {nullptr, "home", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto dir = platform::local_data_dir_from(c.xdg, c.home);
    EXPECT_EQ(dir ? std::optional<std::string>(dir->string()) : std::nullopt, c.expected)
        << (c.xdg ? c.xdg : "<unset>") << " / " << (c.home ? c.home : "<unset>");
  }
}

TEST(OsErrorText, SystemMessageWithNumber) {
  // The system's message for the errno comes first, then its number in parentheses; the other
  // tests match this same form.
  EXPECT_EQ(platform::os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(CreateFolders, MakesParentsAcceptsExistingAndReportsObstacles) {
  TempFolder temp;
  const auto deep = temp.path() / "a" / "b" / "c";
  ASSERT_TRUE(platform::create_folders(deep));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_TRUE(platform::create_folders(deep)) << "an existing folder is fine";
  EXPECT_TRUE(platform::create_folders(deep.string() + "/")) << "a trailing slash is fine";

  std::ofstream(temp.path() / "file").close();
  // A file in the way gives EEXIST, and a path that runs through a file gives ENOTDIR.
  const auto over_file = platform::create_folders(temp.path() / "file");
  ASSERT_FALSE(over_file);
  EXPECT_EQ(over_file.error(), "File exists (os error 17)");
  const auto below_file = platform::create_folders(temp.path() / "file" / "x");
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error(), "Not a directory (os error 20)");
}

TEST(LockFolder, ExcludesEveryOtherOpeningOfTheFolderUntilReleased) {
  TempFolder temp;
  // Another process's flock looks the same as another opening of ours: both are their own
  // open file description.
  const platform::UniqueFd other(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_GE(other.get(), 0);
  {
    // The empty last piece gives the path a trailing slash, which lock_folder accepts.
    auto lock = platform::lock_folder(temp.path() / "");
    ASSERT_TRUE(lock) << lock.error();
    // Non-blocking, so a held lock shows as EWOULDBLOCK instead of hanging the test.
    EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
  }
  EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0) << "released with its holder";

  std::ofstream(temp.path() / "file").close();
  const struct {
    std::filesystem::path folder;
    std::string error;
  } cases[] = {
      {temp.path() / "missing", "No such file or directory (os error 2)"},
      {temp.path() / "file", "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    const auto lock = platform::lock_folder(c.folder);
    ASSERT_FALSE(lock) << c.folder;
    EXPECT_EQ(lock.error(), c.error) << c.folder;
  }
}

TEST(OpenFileLimit, RaisedToTheHardLimitWithTheFirstSoftLimitRemembered) {
  const auto original = testing::raise_open_file_limit_from_below();
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
  EXPECT_LT(original, limit.rlim_max);
  // A second raise keeps the value recorded before the first raise rather than the raised one, so
  // children still get the lower limit.
  ASSERT_TRUE(platform::raise_open_file_limit()) << "raising again is fine";
  EXPECT_EQ(platform::original_open_file_limit(), original) << "and forgets nothing";
}

TEST(ChildEnvironment, WithholdsTheBucketSettingsOnly) {
  // Only names starting with the exact, case-sensitive prefix KOLVANE_R2_ are dropped, including
  // one with nothing after the prefix and one with no '='. A name that merely contains the prefix,
  // or lacks its final underscore, is kept.
  const char* environment[] = {"PATH=/bin",
                               "KOLVANE_R2_SECRET_ACCESS_KEY=s",
                               "KOLVANE_R2_ACCESS_KEY_ID=k",
                               "KOLVANE_R2_=empty name rest",
                               "KOLVANE_R2_ODD",
                               "KOLVANE_R2=no underscore",
                               "kolvane_r2_lower=case counts",
                               "X_KOLVANE_R2_Y=inside",
                               "HOME=/h",
                               "EMPTY=",
                               nullptr};
  EXPECT_EQ(platform::child_environment(environment),
            (std::vector<std::string>{"PATH=/bin", "KOLVANE_R2=no underscore",
                                      "kolvane_r2_lower=case counts", "X_KOLVANE_R2_Y=inside",
                                      "HOME=/h", "EMPTY="}));
  // A null environment gives an empty list rather than failing.
  EXPECT_TRUE(platform::child_environment(nullptr).empty());
}

TEST(WithheldVariables, LeaveTheEnvironmentForGood) {
  auto values = testing::bucket_variables_and_a_plain_one();
  values.insert(values.end(), {{"KOLVANE_R2_NOT_A_SETTING", "x"},
                               {"KOLVANE_R2_", "empty rest of the name"},
                               {"KOLVANE_R2", "no underscore"},
                               {"X_KOLVANE_R2_Y", "inside"}});
  testing::ScopedEnvironment environment(values);
  // After the call no variable with the prefix may remain, while all the others keep their values.
  platform::remove_withheld_variables();
  for (const auto& [name, value] : values) {
    const bool withheld = name.starts_with(platform::kWithheldVariablePrefix);
    const char* left = std::getenv(name.c_str());
    EXPECT_EQ(left ? std::optional<std::string>(left) : std::nullopt,
              withheld ? std::nullopt : std::optional<std::string>(value))
        << name;
  }
  // The live environ is scanned too, so a prefixed variable set anywhere else in the process would
  // also fail the test.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    EXPECT_FALSE(std::string_view(*entry).starts_with(platform::kWithheldVariablePrefix)) << *entry;
  }
}

TEST(FileStatus, FollowsLinks) {
  TempFolder temp;
  std::ofstream(temp.path() / "f") << "abc";
  std::filesystem::create_symlink(temp.path() / "f", temp.path() / "link");
  std::filesystem::create_symlink(temp.path() / "none", temp.path() / "dangling");
  // file_status follows the link to its target, so the size is the target's three bytes; a link to
  // nothing fails.
  const auto file = platform::file_status(temp.path() / "link");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->is_regular);
  EXPECT_EQ(file->size, 3u);
  EXPECT_FALSE(platform::file_status(temp.path() / "dangling"));
  EXPECT_TRUE(platform::file_status(temp.path())->is_directory);
  EXPECT_FALSE(platform::is_file(temp.path()));
}

TEST(FindProgram, OwnFolderFirstThenPathInOrder) {
  TempFolder temp;
  for (const char* dir : {"own", "p1", "p2", "p3"}) {
    std::filesystem::create_directories(temp.path() / dir);
  }
  testing::write_script(temp.path() / "p2" / "tool", "");
  testing::write_script(temp.path() / "p3" / "tool", "");
  testing::write_script(temp.path() / "p1" / "tool", "", /*executable=*/false);
  std::filesystem::create_directories(temp.path() / "p1" / "tool2");
  const auto p = [&](const char* dir) { return (temp.path() / dir).string(); };
  // The two leading colons make empty PATH entries, which must not stop the search.
  const std::string search = "::" + p("p1") + ":" + p("p2") + ":" + p("p3");

  // p1's tool is not executable and so is passed over; the search stops at p2, the first hit, and
  // never reaches p3.
  EXPECT_EQ(platform::find_program("tool", temp.path() / "own", search), temp.path() / "p2/tool");
  testing::write_script(temp.path() / "own" / "tool", "");
  // A program in the own folder wins over every PATH entry.
  EXPECT_EQ(platform::find_program("tool", temp.path() / "own", search), temp.path() / "own/tool");
  EXPECT_FALSE(platform::find_program("tool2", std::nullopt, search)) << "a folder is no program";
  EXPECT_FALSE(platform::find_program("tool", std::nullopt, ""));
  // A name containing a slash is refused even though that path exists below the own folder.
  EXPECT_FALSE(platform::find_program("p2/tool", temp.path(), search)) << "names only";
}

TEST(StartDetached, RunsInTheGivenFolderAndSessionWithoutWaitingOrZombies) {
  TempFolder temp;
  const auto out = temp.path() / "out";
  const auto script = temp.path() / "show";
  // After the argument: fields 1, 5 and 6 of /proc/PID/stat (process, group, session).
  testing::write_script(script,
                        "set -- \"$@\" $(cat /proc/$$/stat)\n"
                        "printf '%s|%s|%s %s %s\\n' \"$(pwd)\" \"$1\" \"$2\" \"$6\" \"$7\" > '" +
                            out.string() + "'");
  std::filesystem::create_directories(temp.path() / "work dir");

  platform::ProcessSpec spec;
  spec.program = script;
  spec.arguments = {"one arg"};
  spec.working_dir = temp.path() / "work dir";
  // new_session makes the program lead its own session and process group, checked below by
  // comparing both ids with its pid.
  spec.new_session = true;
  ASSERT_TRUE(platform::start_detached(spec));
  // The middle process is reaped already and the program is not our child.
  errno = 0;
  // WNOHANG returns at once, and ECHILD shows that no child, running or zombie, remains.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  const auto line = testing::wait_for_line(out);
  const auto prefix = (temp.path() / "work dir").string() + "|one arg|";
  ASSERT_EQ(line.substr(0, prefix.size()), prefix) << line;
  std::istringstream ids(line.substr(prefix.size()));
  long pid = 0, group = 0, session = 0;
  ids >> pid >> group >> session;
  EXPECT_EQ(group, pid);
  EXPECT_EQ(session, pid);
}

TEST(StartDetached, WithoutNewSessionStaysInOurs) {
  TempFolder temp;
  const auto out = temp.path() / "out";
  testing::write_script(temp.path() / "show",
                        "set -- $(cat /proc/$$/stat)\necho \"$6\" > '" + out.string() + "'");
  ASSERT_TRUE(platform::start_detached({temp.path() / "show", {}, std::nullopt, false}));
  EXPECT_EQ(std::stol(testing::wait_for_line(out)), static_cast<long>(::getsid(0)));
}

TEST(StartDetached, DescriptorsOfTheLoaderAreNotInherited) {
  TempFolder temp;
  const auto secret = temp.path() / "held-open";
  const int fd = ::open(secret.c_str(), O_CREAT | O_WRONLY, 0600);  // no O_CLOEXEC on purpose
  ASSERT_GE(fd, 3);
  const auto out = temp.path() / "out";
  // The script resolves the same descriptor number in its own process; the end line is appended
  // whether readlink succeeds or not, so the wait ends either way.
  testing::write_script(temp.path() / "show", "readlink /proc/$$/fd/" + std::to_string(fd) +
                                                  " > '" + out.string() + "'; echo end >> '" +
                                                  out.string() + "'");
  ASSERT_TRUE(platform::start_detached({temp.path() / "show", {}, std::nullopt, false}));
  const auto text = testing::wait_for_line(out);
  ::close(fd);
  // The descriptor must not be open in the child, so the file name cannot appear in what it wrote.
  EXPECT_EQ(text.find("held-open"), std::string::npos) << text;
}

TEST(StartDetached, ReportsWhyTheProgramCouldNotStart) {
  TempFolder temp;
  testing::write_script(temp.path() / "plain", "", /*executable=*/false);
  std::ofstream(temp.path() / "text") << "just text\n";
  std::filesystem::permissions(temp.path() / "text", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  testing::write_script(temp.path() / "ok", "");
  // Each case maps a start failure to its error text: a missing file, no execute permission, an
  // executable file of unknown format, a working folder that does not exist, and a NUL inside an
  // argument.
  const struct {
    platform::ProcessSpec spec;
    std::string error;
  } cases[] = {
      {{temp.path() / "missing", {}, std::nullopt, false},
       "No such file or directory (os error 2)"},
      {{temp.path() / "plain", {}, std::nullopt, false}, "Permission denied (os error 13)"},
      {{temp.path() / "text", {}, std::nullopt, false}, "Exec format error (os error 8)"},
      {{temp.path() / "ok", {}, temp.path() / "gone", true},
       "No such file or directory (os error 2)"},
      {{temp.path() / "ok", {std::string("a\0b", 3)}, std::nullopt, false},
       "the program or an argument contains a NUL character"},
  };
  for (const auto& c : cases) {
    const auto started = platform::start_detached(c.spec);
    ASSERT_FALSE(started) << c.spec.program;
    EXPECT_EQ(started.error(), c.error) << c.spec.program;
  }
}

}  // namespace
}  // namespace kolvane
