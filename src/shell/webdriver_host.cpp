#include "webdriver_host.hpp"

#include <webkit2/webkit2.h>

#include <iostream>
#include <memory>

#include "app/app_identity.hpp"
#include "base/version_order.hpp"
#include "webkit_ptr.hpp"
#include "launcher_window.hpp"

namespace razoriv {
namespace {

struct DriverHost {
  Context& context;
  WebKitWebContext* web_context;
  std::unique_ptr<LauncherWindow> window;
};

// The driver's Close Window and Delete Session reach the page's view; the
// launcher then ends as when the player closes it.
void close_window(WebKitWebView* view, gpointer) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (GTK_IS_WINDOW(top)) gtk_widget_destroy(top);
}

WebKitWebView* create_web_view(WebKitAutomationSession*, gpointer data) {
  auto& host = *static_cast<DriverHost*>(data);
  // The launcher has one window, driven or not.
  if (host.window) return nullptr;
  host.window = LauncherWindow::create_in(host.context, host.web_context, command_table(), true);
  g_signal_connect(host.window->window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(host.window->web_view(), "close", G_CALLBACK(close_window), nullptr);
  host.window->show_and_load();
  return host.window->web_view();
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  // The driver matches a session's browserName and browserVersion against
  // these.
  const ApplicationInfoPtr info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), "razoriv-launcher");
  const auto parts = version_parts(kVersion);
  auto part = [&](std::size_t i) { return i < parts.size() ? static_cast<guint64>(parts[i]) : 0; };
  webkit_application_info_set_version(info.get(), part(0), part(1), part(2));
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_web_view), data);
}

}  // namespace

int run_for_webdriver(Context& context) {
  // Without the driver's address WebKit opens no door for it: the launcher
  // would wait for a session that can never come.
  const char* address = g_getenv("WEBKIT_INSPECTOR_SERVER");
  if (!address || !*address) {
    std::cerr << "Razoriv Launcher cannot start: --automation is for WebKitWebDriver, which sets "
                 "WEBKIT_INSPECTOR_SERVER; it is not set\n";
    return 1;
  }
  auto web_context = make_page_web_context(context);
  if (!web_context) {
    std::cerr << "Razoriv Launcher cannot start: " << web_context.error() << '\n';
    return 1;
  }
  DriverHost host{.context = context, .web_context = web_context->get(), .window = nullptr};
  webkit_web_context_set_automation_allowed(host.web_context, TRUE);
  g_signal_connect(host.web_context, "automation-started", G_CALLBACK(automation_started), &host);
  gtk_main();
  // As in a player's run: a download still running is abandoned, not waited
  // for.
  (void)host.window.release();
  (void)web_context->release();
  return 0;
}

}  // namespace razoriv
