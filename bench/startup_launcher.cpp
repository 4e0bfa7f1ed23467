// The launcher's own start-up path, stopped at the page's load-finished: the
// same steps as main() and run_launcher() (secret store, program name, GTK
// start, window, web view, asset serving and bridge), with the load-changed
// handler added before the page is requested. Every site address points at
// a closed port on this machine, as in the idle benchmark: the page's first
// requests fail at once and nothing leaves the machine.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/app_identity.hpp"
#include "closed_port_settings.hpp"
#include "launcher_window.hpp"
#include "user_data/libsecret_store.hpp"

int main() {
  auto secrets = razoriv::make_libsecret_store();
  razoriv::Context context{.settings = razoriv::test::closed_port_settings(), .secrets = secrets.get()};
  g_set_prgname(std::string(razoriv::kAppIdentifier).c_str());
  g_set_application_name(std::string(razoriv::kDisplayName).c_str());
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) return 1;
  auto window = razoriv::LauncherWindow::create(context);
  if (!window) return 1;
  g_signal_connect(window.value()->web_view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     std::puts("loaded");
                     std::fflush(stdout);
                     _exit(0);
                   }),
                   nullptr);
  window.value()->show_and_load();
  gtk_main();
}
