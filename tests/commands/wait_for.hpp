#pragma once
// Waits for something a started program does; the bound only keeps a broken test from hanging.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/files.hpp"

namespace kolvane::testing {

template <class Predicate>
bool wait_for(Predicate done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Waits until the file holds a complete last line (written with a final newline).
inline std::string wait_for_line(const std::filesystem::path& path) {
  std::string text;
  wait_for([&] {
    text = read_file(path);
    return !text.empty() && text.back() == '\n';
  });
  return text;
}

inline void write_script(const std::filesystem::path& path, const std::string& body,
                         bool executable = true) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  if (executable) {
    std::filesystem::permissions(path, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
  }
}

}  // namespace kolvane::testing
