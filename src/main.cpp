#include <unistd.h>

#include <cstdio>

#include "context.hpp"
#include "launcher_window.hpp"
#include "libsecret_store.hpp"

int main() {
  auto secrets = razoriv::make_libsecret_store();
  razoriv::Context context{.settings = razoriv::build_settings(), .secrets = secrets.get()};
  const int status = razoriv::run_launcher(context);
  // Downloads still running on worker threads are abandoned, not joined.
  std::fflush(nullptr);
  _exit(status);
}
