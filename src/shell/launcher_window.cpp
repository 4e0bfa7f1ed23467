#include "launcher_window.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <utility>

#include "app/app_identity.hpp"
#include "app/page_assets.hpp"
#include "app/paths.hpp"
#include "base/path_text.hpp"
#include "asset_scheme.hpp"
#include "glib_ptr.hpp"
#include "webkit_ptr.hpp"
#include "webdriver_host.hpp"

namespace razoriv {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

GObjectPtr<GdkPixbuf> load_window_icon() {
  auto png = window_icon_png();
  if (png.empty()) return nullptr;
  const auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  if (!gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) ||
      !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    return nullptr;
  }
  // The loader's own picture, which goes with it unless we keep a reference.
  return retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

// The page never leaves its own origin; links go to the system browser
// through the open_url command instead.
gboolean keep_on_page(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view target(uri ? uri : "");
  bool allowed = target.starts_with(std::string(kPageOrigin) + "/") || target == kPageOrigin;
#ifdef RAZORIV_DEV_SERVER
  allowed = allowed || target.starts_with("http://localhost:5000");
#endif
  if (allowed) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Without compositing WebKit repaints for every frame of an animation, on the
// thread that also answers the bridge: the ember points' slow drift (18 px in
// 12 s) then costs a repaint 60 times a second and keeps a processor busy for
// a look that hardly changes. In that mode the drift advances once a second,
// in steps of 1.5 px, which looks the same.
void calm_software_rendering(WebKitUserContentManager* content) {
  const char* disabled = g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  if (!disabled || std::string_view(disabled) == "0") return;
  const UserStyleSheetPtr sheet(webkit_user_style_sheet_new(
      ".storm-embers i { animation-timing-function: steps(12) !important; }", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr));
  webkit_user_content_manager_add_style_sheet(content, sheet.get());
}

// Both the GTK window behind the web view and the web view itself start
// with the page's dark background instead of the white default.
void paint_theme_background(GtkWindow* window, WebKitWebView* view) {
  GdkRGBA colour{};
  if (!gdk_rgba_parse(&colour, kThemeBackground)) return;
  webkit_web_view_set_background_color(view, &colour);
  const auto css = adopt(gtk_css_provider_new());
  const std::string rule = std::string("window { background-color: ") + kThemeBackground + "; }";
  if (!gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr)) return;
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

Result<GObjectPtr<WebKitWebContext>> make_page_web_context(const Context& context) {
  GObjectPtr<WebKitWebsiteDataManager> data;
  if (auto dir = webview_data_dir()) {
    std::error_code error;
    std::filesystem::create_directories(*dir, error);
    if (error || !std::filesystem::is_directory(*dir)) {
      return fail("Failed to create the web view data directory " + path_text(*dir) + ": " +
                  (error ? error.message() : std::string("not a directory")));
    }
    data = adopt(webkit_website_data_manager_new("base-data-directory", dir->c_str(), "base-cache-directory",
                                                 dir->c_str(), nullptr));
  } else {
    data = adopt(webkit_website_data_manager_new_ephemeral());
  }
  auto web_context = adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  register_page_scheme(web_context.get(), content_security_policy(context.settings));
  return web_context;
}

Result<std::unique_ptr<LauncherWindow>> LauncherWindow::create(Context& context, std::span<const Command> commands) {
  auto web_context = make_page_web_context(context);
  if (!web_context) return fail(web_context.error());
  return create_in(context, web_context->get(), commands, false);
}

std::unique_ptr<LauncherWindow> LauncherWindow::create_in(Context& context, WebKitWebContext* web_context,
                                                          std::span<const Command> commands,
                                                          bool controlled_by_automation) {
  const auto content = adopt(webkit_user_content_manager_new());
  calm_software_rendering(content.get());
  const auto settings = adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);

  std::unique_ptr<LauncherWindow> self(new LauncherWindow());
  self->window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_add_weak_pointer(G_OBJECT(self->window_), reinterpret_cast<gpointer*>(&self->window_));
  gtk_window_set_title(self->window_, std::string(kDisplayName).c_str());
  gtk_window_set_decorated(self->window_, FALSE);
  gtk_window_set_resizable(self->window_, FALSE);
  gtk_window_set_position(self->window_, GTK_WIN_POS_CENTER);
  gtk_window_set_default_size(self->window_, kWidth, kHeight);
  if (const auto icon = load_window_icon()) gtk_window_set_icon(self->window_, icon.get());

  const gboolean automation = controlled_by_automation;
  self->web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                 "user-content-manager", content.get(), "settings", settings.get(),
                                                 "is-controlled-by-automation", automation, nullptr));
  gtk_widget_set_size_request(GTK_WIDGET(self->web_view_), kWidth, kHeight);
  paint_theme_background(self->window_, self->web_view_);
  g_signal_connect(self->web_view_, "decide-policy", G_CALLBACK(keep_on_page), nullptr);
  gtk_container_add(GTK_CONTAINER(self->window_), GTK_WIDGET(self->web_view_));

  self->bridge_ = std::make_unique<CommandBridge>(context, commands, self->window_, self->web_view_);
  self->bridge_->on_page_drawn([raw = self.get()] { raw->page_drawn(); });
  g_signal_connect(self->web_view_, "load-changed", G_CALLBACK(&LauncherWindow::on_load_changed), self.get());
  return self;
}

LauncherWindow::~LauncherWindow() {
  // The bridge goes first: it waits for running commands, which may still
  // talk to the page.
  bridge_.reset();
  if (window_ && web_view_) g_signal_handlers_disconnect_by_data(web_view_, this);
  if (window_) {
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void LauncherWindow::show_and_load() {
#ifdef RAZORIV_DEV_SERVER
  webkit_web_view_load_uri(web_view_, "http://localhost:5000/");
#else
  webkit_web_view_load_uri(web_view_, kStartUri);
#endif
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void LauncherWindow::present() {
  if (!window_) return;
#ifdef GDK_WINDOWING_X11
  // A second start brings no input event of this process along, and a time
  // older than the player's last click elsewhere would be refused as focus
  // stealing: the player has just asked for the window, now is the time.
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window_));
  if (shown && GDK_IS_X11_WINDOW(shown)) {
    gtk_window_present_with_time(window_, gdk_x11_get_server_time(shown));
    return;
  }
#endif
  gtk_window_present(window_);
}

void LauncherWindow::ask_page(DesktopAction action) {
  if (action == DesktopAction::none) return;
  if (!page_listens_ || !bridge_) {
    waiting_actions_.push_back(action);
    return;
  }
  ordered_json payload = ordered_json::object();
  payload["action"] = action == DesktopAction::play ? "play" : "quick-play";
  bridge_->post_event("desktop-action", payload);
}

void LauncherWindow::page_drawn() {
  page_listens_ = true;
  if (auto first = std::exchange(first_draw_, nullptr)) first();
  auto waiting = std::move(waiting_actions_);
  waiting_actions_.clear();
  for (const DesktopAction action : waiting) ask_page(action);
}

void LauncherWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new page load has no listeners yet: actions wait for it to draw.
  if (event == WEBKIT_LOAD_STARTED) static_cast<LauncherWindow*>(self)->page_listens_ = false;
}

}  // namespace razoriv
