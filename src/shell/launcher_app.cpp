// The launcher as one application instance per desktop session: the first
// start owns the name "com.razoriv.launcher" on the session bus and opens the
// window; a later start hands its wish over and ends.

#include <gtk/gtk.h>

#include <iostream>
#include <memory>
#include <string>

#include "app/app_identity.hpp"
#include "app/log_rotation.hpp"
#include "first_draw_watch.hpp"
#include "glib_ptr.hpp"
#include "launcher_window.hpp"
#include "webdriver_host.hpp"

namespace razoriv {
namespace {

// The application's action names, the same in every instance.
constexpr const char* kPlayAction = "play";
constexpr const char* kQuickPlayAction = "quick-play";

const char* action_name(DesktopAction action) {
  switch (action) {
    case DesktopAction::play: return kPlayAction;
    case DesktopAction::quick_play: return kQuickPlayAction;
    case DesktopAction::none: break;
  }
  return nullptr;
}

struct Running {
  std::unique_ptr<LauncherWindow> window;
};

void on_activate(GApplication*, gpointer data) {
  auto* running = static_cast<Running*>(data);
  if (running->window) running->window->present();
}

void on_action(GSimpleAction* action, GVariant*, gpointer data) {
  auto* running = static_cast<Running*>(data);
  if (!running->window) return;
  const std::string_view name = g_action_get_name(G_ACTION(action));
  running->window->present();
  running->window->ask_page(name == kPlayAction ? DesktopAction::play : DesktopAction::quick_play);
}

void add_action(GApplication* app, const char* name, Running& running) {
  const auto action = adopt(g_simple_action_new(name, nullptr));
  g_signal_connect(action.get(), "activate", G_CALLBACK(on_action), &running);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action.get()));
}

// The second start: the running launcher shows its window and, when asked,
// does the action; the request is on its way before this process ends.
int hand_over(GApplication* app, DesktopAction action) {
  if (const char* name = action_name(action)) {
    g_action_group_activate_action(G_ACTION_GROUP(app), name, nullptr);
  } else {
    g_application_activate(app);
  }
  if (GDBusConnection* bus = g_application_get_dbus_connection(app))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return 0;
}

}  // namespace

int run_launcher(Context& context, bool automation, DesktopAction action) {
  g_set_prgname(std::string(kAppIdentifier).c_str());
  g_set_application_name(std::string(kDisplayName).c_str());
  GError* raw_error = nullptr;
  const bool started = gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &raw_error);
  const GErrorPtr error(raw_error);
  if (!started) {
    std::cerr << "Razoriv Launcher cannot start: failed to initialise GTK: "
              << (error && error->message ? error->message : "cannot open display") << '\n';
    return 1;
  }
  // A WebDriver session wants a window of its own, whatever else runs.
  if (automation) return run_for_webdriver(context);
  const bool restarted = FirstDrawWatch::take_restart_mark();

  Running running;
  // GtkApplication carries the desktop's start-up notification of a second
  // start to the running window, so the window system lets it take the
  // focus. The window is not the application's: its closing, not the
  // application, ends the launcher.
  // Kept for the life of the process, whose end gives up its bus name.
  GApplication* app =
      G_APPLICATION(gtk_application_new(std::string(kAppIdentifier).c_str(), G_APPLICATION_DEFAULT_FLAGS));
  add_action(app, kPlayAction, running);
  add_action(app, kQuickPlayAction, running);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &running);
  GError* raw_register_error = nullptr;
  const bool registered = g_application_register(app, nullptr, &raw_register_error);
  const GErrorPtr register_error(raw_register_error);
  if (registered && g_application_get_is_remote(app)) return hand_over(app, action);
  if (!registered) {
    // Without the bus name the launcher still opens; it just cannot be found
    // by a second start.
    std::cerr << "Razoriv Launcher: running without single-instance check: "
              << (register_error && register_error->message ? register_error->message : "unknown error") << '\n';
  }

  // A restart for a blank window continues the same run: its log, too.
  if (!restarted) rotate_launcher_log_at_start();
  auto window = LauncherWindow::create(context);
  if (!window) {
    std::cerr << "Razoriv Launcher cannot start: " << window.error() << '\n';
    return 1;
  }
  running.window = std::move(*window);
  g_signal_connect(running.window->window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  FirstDrawWatch first_draw(app, restarted);
  running.window->on_first_draw([&first_draw] { first_draw.drawn(); });
  running.window->show_and_load();
  running.window->ask_page(action);
  gtk_main();
  // The process ends now: a download still running is abandoned rather than
  // waited for, so the launcher closes at once.
  (void)running.window.release();
  return 0;
}

}  // namespace razoriv
