// The launcher as the idle benchmark measures it: the same start-up as
// main() and run_launcher(), left running after the page has loaded. Every
// site address points at a closed port on this machine, so the page's update
// check fails at once and nothing leaves the machine; the page then sits idle
// showing "Update check failed - Ready to play anyway". Prints "loaded" at the
// page's load-finished.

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
  g_signal_connect(window.value()->window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window.value()->web_view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     std::puts("loaded");
                     std::fflush(stdout);
                   }),
                   nullptr);
  window.value()->show_and_load();
  gtk_main();
}
