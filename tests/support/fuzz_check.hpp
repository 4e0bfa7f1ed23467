#pragma once

// A broken promise of the code under test ends the run the way a crash
// does, so libFuzzer keeps the input that broke it.

#include <cstdio>
#include <cstdlib>

namespace razoriv::fuzz {

inline void require(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

}  // namespace razoriv::fuzz
