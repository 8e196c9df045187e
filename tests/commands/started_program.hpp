#pragma once
// What a started program sees: a script that records its soft open-file limit and environment,
// the bucket settings placed in our environment, and a raised limit with a known original.

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "wait_for.hpp"

namespace kolvane::testing {

// The script body: "ulimit -Sn" on the first line, then "env", written whole at once.
inline std::string record_limit_and_environment(const std::filesystem::path& out) {
  const std::string partial = out.string() + ".partial";
  return "{ ulimit -Sn; env; } > '" + partial + "' && mv '" + partial + "' '" + out.string() + "'";
}

struct SeenByProgram {
  std::string open_file_limit;
  std::vector<std::string> environment;  // "NAME=value" lines
};

inline SeenByProgram wait_for_record(const std::filesystem::path& out) {
  wait_for([&] { return std::filesystem::exists(out); });
  std::istringstream lines(read_file(out));
  SeenByProgram seen;
  std::getline(lines, seen.open_file_limit);
  for (std::string line; std::getline(lines, line);) seen.environment.push_back(line);
  return seen;
}

// Names of the entries that begin with "KOLVANE_R2_": there should be none.
inline std::vector<std::string> withheld_names_present(const SeenByProgram& seen) {
  std::vector<std::string> names;
  for (const auto& line : seen.environment) {
    if (line.starts_with("KOLVANE_R2_")) names.push_back(line.substr(0, line.find('=')));
  }
  return names;
}

inline bool has_entry(const SeenByProgram& seen, const std::string& entry) {
  return std::find(seen.environment.begin(), seen.environment.end(), entry) !=
         seen.environment.end();
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::vector<std::pair<std::string, std::string>> values) {
    for (auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The bucket settings as the loader reads them, a secret included, plus one ordinary variable.
inline std::vector<std::pair<std::string, std::string>> bucket_variables_and_a_plain_one() {
  return {{"KOLVANE_R2_ENDPOINT", "bucket.test:1"},
          {"KOLVANE_R2_ACCESS_KEY_ID", "key-id"},
          {"KOLVANE_R2_SECRET_ACCESS_KEY", "the-secret"},
          {"KOLVANE_R2_CA_FILE", "/ca.pem"},
          {"KOLVANE_PLAIN", "kept"}};
}

// Lowers the soft open-file limit below the hard one, so that the raise changes it, and raises
// it as start-up does. Returns the remembered original (an earlier test's, when tests share
// the process), which is what started programs must see.
inline std::uint64_t raise_open_file_limit_from_below() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (!platform::original_open_file_limit()) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max - 1, 256);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  (void)platform::raise_open_file_limit();
  return platform::original_open_file_limit().value_or(0);
}

}  // namespace kolvane::testing
