#include <unistd.h>

#include <cstdio>

#include "context.hpp"
#include "launcher_window.hpp"

int main() {
  razoriv::Context context{.settings = razoriv::build_settings()};
  const int status = razoriv::run_launcher(context);
  // Downloads still running on worker threads are abandoned, not joined.
  std::fflush(nullptr);
  _exit(status);
}
