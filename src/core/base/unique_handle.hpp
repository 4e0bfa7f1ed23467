#pragma once

#include <memory>

namespace razoriv {

// Calls `Release` on a handle that is set; the deleter of UniqueHandle.
template <auto Release>
struct ReleaseWith {
  template <typename T>
  void operator()(T* handle) const noexcept {
    if (handle) Release(handle);
  }
};

// Owns one C handle (or one reference to it) that `Release` gives back, so
// no return path can leak it: UniqueHandle<CURLU, curl_url_cleanup>.
template <typename T, auto Release>
using UniqueHandle = std::unique_ptr<T, ReleaseWith<Release>>;

}  // namespace razoriv
