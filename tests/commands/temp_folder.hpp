/*
 * Makes a uniquely named folder under the system temporary folder when constructed and deletes it
 * with all its contents when destroyed, so the folder lives as long as the object; copying is
 * disabled so that only one object ever removes it.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kolvane::testing {

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the trailing six X's in place, so it needs a writable buffer; the edited
    // string becomes the path.
    std::string pattern = (std::filesystem::temp_directory_path() / "kolvane-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    // Owner permissions are added back to the top folder first so that removal can enter it even
    // after a test took them away; the error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kolvane::testing
