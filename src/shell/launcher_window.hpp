#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "app/launcher_options.hpp"
#include "base/result.hpp"
#include "command_bridge.hpp"
#include "commands/command_dispatch.hpp"
#include "glib_ptr.hpp"

namespace razoriv {

// The page theme's background colour (#070609). The window and the web view
// paint it from their first frame, so the launcher never flashes white while
// the page is still loading.
inline constexpr const char* kThemeBackground = "#070609";

// The web context the page runs in: the web view's own storage and the
// page's origin. Fails with a message naming the cause when the web view's
// data directory cannot be created.
[[nodiscard]] Result<GObjectPtr<WebKitWebContext>> make_page_web_context(const Context& context);

// The one borderless 1280 x 720 window with the page's web view and its
// bridge. GTK must be initialised first. Destroying it closes the window if
// it is still open.
class LauncherWindow {
 public:
  // In a web context of its own; fails as make_page_web_context() does.
  [[nodiscard]] static Result<std::unique_ptr<LauncherWindow>> create(Context& context,
                                                        std::span<const Command> commands = command_table());
  // In `web_context`; `controlled_by_automation` only for the window a
  // WebDriver session asks for.
  static std::unique_ptr<LauncherWindow> create_in(Context& context, WebKitWebContext* web_context,
                                                   std::span<const Command> commands, bool controlled_by_automation);
  ~LauncherWindow();

  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }
  void show_and_load();
  // Raises the window and gives it the focus, for a second start.
  void present();
  // Hands the page a desktop action ("desktop-action" event), at once when
  // its page listens, else as soon as its page has drawn.
  void ask_page(DesktopAction action);
  // Called once, when the page reports its first drawn frame.
  void on_first_draw(std::function<void()> callback) { first_draw_ = std::move(callback); }

 private:
  LauncherWindow() = default;
  void page_drawn();
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  std::unique_ptr<CommandBridge> bridge_;
  bool page_listens_ = false;
  std::vector<DesktopAction> waiting_actions_;
  std::function<void()> first_draw_;
};

// Initialises GTK, opens the window and runs the main loop until the window
// closes: one launcher per desktop session, as the application
// "com.razoriv.launcher" on the session bus. Returns the process exit status. With `automation` the window
// waits for a WebKitWebDriver session to ask for it (see webdriver_host.hpp).
// A second start hands its `action` (or, without one, a request to show the
// window) to the launcher that runs already and returns 0.
int run_launcher(Context& context, bool automation = false, DesktopAction action = DesktopAction::none);

}  // namespace razoriv
