#pragma once
// Ownership of a C library's handle: `Handle<CURL, curl_easy_cleanup>` releases the handle with
// the named function when it goes out of scope, and never on null.

#include <memory>

namespace kolvane {

template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* handle) const noexcept {
    if (handle) Release(handle);
  }
};

template <class T, auto Release>
using Handle = std::unique_ptr<T, ReleaseWith<Release>>;

}  // namespace kolvane
