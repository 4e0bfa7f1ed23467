// Linked into a copy of razoriv-cli for the tests that end a command the
// way a player's kill -9 or a crash would, at a point of their
// choosing: with RAZORIV_KILL_AT_RENAME=N in its environment, the process
// kills itself with SIGKILL as it starts its N-th renameat(), the call
// that puts an unpacked file in place of the old one. The program's own
// calls reach this definition instead of the C library's.

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static const long kill_at = [] {
    const char* text = std::getenv("RAZORIV_KILL_AT_RENAME");
    return text ? std::atol(text) : 0L;
  }();
  static std::atomic<long> calls{0};
  if (kill_at > 0 && ++calls == kill_at) ::kill(::getpid(), SIGKILL);
  using Renameat = int (*)(int, const char*, int, const char*);
  static const auto next = reinterpret_cast<Renameat>(::dlsym(RTLD_NEXT, "renameat"));
  return next(from_dir, from, to_dir, to);
}
