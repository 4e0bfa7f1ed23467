#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <span>

#include "app/context.hpp"
#include "app/launcher_options.hpp"
#include "base/inherited_signals.hpp"
#include "launcher_window.hpp"
#include "user_data/libsecret_store.hpp"

int main(int argc, char** argv) {
  // Before GTK, WebKit or any thread: programs the launcher starts get back
  // the signal state the player started it with.
  razoriv::record_inherited_signals();
  auto options = razoriv::parse_launcher_options(std::span<const char* const>(argv + 1, argc > 0 ? argc - 1 : 0));
  if (!options) {
    std::cerr << "razoriv-launcher: " << options.error() << '\n';
    return 2;
  }
  razoriv::Settings settings = razoriv::build_settings();
  if (options->settings_file) {
    auto overridden = razoriv::read_settings_file(std::move(settings), *options->settings_file);
    if (!overridden) {
      std::cerr << "Razoriv Launcher cannot start: " << overridden.error() << '\n';
      return 1;
    }
    settings = std::move(*overridden);
  }
  auto secrets = razoriv::make_libsecret_store();
  razoriv::Context context{.settings = std::move(settings), .secrets = secrets.get()};
  const int status = razoriv::run_launcher(context, options->automation, options->action);
  // Downloads still running on worker threads are abandoned, not joined.
  std::fflush(nullptr);
  _exit(status);
}
