// The launcher's own start-up path (same window, web view, asset serving and
// bridge as razoriv-launcher), stopped at the page's load-finished.

#include <unistd.h>

#include <cstdio>

#include "launcher_window.hpp"

int main() {
  razoriv::Context context{.settings = razoriv::build_settings()};
  if (!gtk_init_check(nullptr, nullptr)) return 1;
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
