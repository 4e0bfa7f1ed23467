#include "base/inherited_signals.hpp"

#include <pthread.h>

namespace razoriv {
namespace {

InheritedSignals nothing_inherited() {
  InheritedSignals none{};
  ::sigemptyset(&none.ignored);
  ::sigemptyset(&none.blocked);
  return none;
}

// Written once in main before any other thread exists, only read after.
InheritedSignals& recorded() {
  static InheritedSignals state = nothing_inherited();
  return state;
}

}  // namespace

void record_inherited_signals() {
  InheritedSignals state = nothing_inherited();
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction action {};
    // The C library's own signals refuse to be asked about; they are never
    // handed on anyway.
    if (::sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
      ::sigaddset(&state.ignored, number);
    }
  }
  ::pthread_sigmask(SIG_BLOCK, nullptr, &state.blocked);
  recorded() = state;
}

const InheritedSignals& inherited_signals() { return recorded(); }

}  // namespace razoriv
