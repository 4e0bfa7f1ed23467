#pragma once

namespace razoriv::test {

// Whether this build runs under AddressSanitizer, which changes what a
// process's memory figures mean: its shadow counts as data from the start,
// and freed memory waits in quarantine instead of going back.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

}  // namespace razoriv::test
