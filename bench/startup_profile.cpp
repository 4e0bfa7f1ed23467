// Where the launcher's start-up time goes: the same path as
// startup_launcher, with a time stamp at each step, each page request as the
// web view reports it, turns of the main loop that came late, and at
// load-finished the page's navigation timings and marks; then the time the
// backdrop picture arrives. All in milliseconds since the process was
// started: the starter passes its CLOCK_MONOTONIC start time in microseconds
// as RAZORIV_T0_US (startup_bench.py BUILD --profile does); without it the
// times count from main().
//
// --reference does the reference program's steps instead.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app_identity.hpp"
#include "base/json_read.hpp"
#include "closed_port_settings.hpp"
#include "launcher_window.hpp"
#include "user_data/libsecret_store.hpp"

namespace {

gint64 t0_us = 0;
bool launcher_page = false;

void mark(const char* what) {
  std::printf("%8.1f ms  %s\n", static_cast<double>(g_get_monotonic_time() - t0_us) / 1000.0, what);
  std::fflush(stdout);
}

// Page times are relative to performance.timeOrigin (a wall-clock time):
// mapped onto the monotonic clock through the pair of clocks read here.
constexpr const char* kTimingScript = R"JS(
(() => {
  const nav = performance.getEntriesByType('navigation')[0];
  const out = { origin: performance.timeOrigin, steps: [] };
  if (nav) {
    for (const key of ['fetchStart', 'responseEnd', 'domInteractive', 'domContentLoadedEventStart',
                       'domContentLoadedEventEnd', 'domComplete', 'loadEventStart', 'loadEventEnd']) {
      out.steps.push({ name: 'navigation ' + key, start: nav[key], end: nav[key] });
    }
  }
  for (const entry of performance.getEntriesByType('resource')) {
    out.steps.push({ name: entry.initiatorType + ' ' + entry.name, start: entry.startTime, end: entry.responseEnd });
  }
  for (const entry of performance.getEntriesByType('mark')) {
    out.steps.push({ name: 'mark ' + entry.name, start: entry.startTime, end: entry.startTime });
  }
  for (const entry of performance.getEntriesByType('paint')) {
    out.steps.push({ name: entry.name, start: entry.startTime, end: entry.startTime });
  }
  return JSON.stringify(out);
})()
)JS";

// The backdrop picture may arrive after load-finished: polled until it has
// its size (or for three seconds), then the program ends.
void poll_backdrop(WebKitWebView* view) {
  static const gint64 give_up = g_get_monotonic_time() + 3 * G_USEC_PER_SEC;
  auto answer = +[](GObject* source, GAsyncResult* result, gpointer) {
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    const bool shown = value && jsc_value_to_int32(value) > 0;
    if (value) g_object_unref(value);
    if (shown || g_get_monotonic_time() > give_up) {
      mark(shown ? "backdrop picture has its size" : "backdrop picture still missing");
      _exit(0);
    }
    g_timeout_add(5, +[](gpointer v) {
      poll_backdrop(WEBKIT_WEB_VIEW(v));
      return G_SOURCE_REMOVE;
    }, source);
  };
  webkit_web_view_evaluate_javascript(view, "document.querySelector('.storm-gif')?.naturalWidth ?? 0", -1, nullptr,
                                      nullptr, nullptr, answer, nullptr);
}

void print_page_timings(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    std::printf("page timings unavailable: %s\n", error ? error->message : "?");
    std::fflush(stdout);
    _exit(0);
  }
  char* text = jsc_value_to_string(value);
  // origin (epoch ms) on the monotonic clock of this process.
  const double now_real_ms = static_cast<double>(g_get_real_time()) / 1000.0;
  const double now_mono_ms = static_cast<double>(g_get_monotonic_time() - t0_us) / 1000.0;
  auto parsed = razoriv::parse_strict(text);
  if (!parsed) std::printf("page timings unreadable: %s\n", text);
  if (parsed) {
    const double origin = (*parsed)["origin"].get<double>() - now_real_ms + now_mono_ms;
    for (const auto& step : (*parsed)["steps"]) {
      std::printf("%8.1f ms  page: %s (until %.1f ms)\n", origin + step["start"].get<double>(),
                  step["name"].get<std::string>().c_str(), origin + step["end"].get<double>());
    }
  }
  g_free(text);
  g_object_unref(value);
  std::fflush(stdout);
  if (!launcher_page) _exit(0);
  poll_backdrop(WEBKIT_WEB_VIEW(view));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  static const char* const names[] = {"load started", "load redirected", "load committed", "load finished"};
  mark(names[event]);
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_evaluate_javascript(view, kTimingScript, -1, nullptr, nullptr, nullptr, print_page_timings,
                                      nullptr);
}

// Each subresource as the UI process sees it: requested, then finished or
// failed.
void on_resource(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest* request, gpointer) {
  std::string name = std::string("requested ") + webkit_uri_request_get_uri(request);
  mark(name.c_str());
  auto done = +[](WebKitWebResource* r, gpointer) {
    std::string what = std::string("finished ") + webkit_web_resource_get_uri(r);
    mark(what.c_str());
  };
  auto failed = +[](WebKitWebResource* r, GError* error, gpointer) {
    std::string what = std::string("failed ") + webkit_web_resource_get_uri(r) + ": " + error->message;
    mark(what.c_str());
  };
  g_signal_connect(resource, "finished", G_CALLBACK(done), nullptr);
  g_signal_connect(resource, "failed", G_CALLBACK(failed), nullptr);
}

// Reports each turn of the main loop that came more than 25 ms late: the UI
// process answers the page's asset requests and bridge calls on this loop.
gboolean watch_main_loop(gpointer) {
  static gint64 last = 0;
  const gint64 now = g_get_monotonic_time();
  if (last && now - last > 25000) {
    std::string what = "main loop was busy for " + std::to_string((now - last) / 1000) + " ms";
    mark(what.c_str());
  }
  last = now;
  return G_SOURCE_CONTINUE;
}

int reference(int argc, char** argv) {
  gtk_init(&argc, &argv);
  mark("gtk initialised");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  mark("window and web view made");
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><head><title>t</title><style>body{background:#111;color:#eee}"
                            "</style></head><body><h1>Hello</h1><p>A small page.</p></body></html>",
                            "about:blank");
  gtk_widget_show_all(window);
  mark("shown, load requested");
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* t0 = std::getenv("RAZORIV_T0_US");
  t0_us = t0 ? std::strtoll(t0, nullptr, 10) : g_get_monotonic_time();
  mark("main");
  g_timeout_add(5, watch_main_loop, nullptr);
  if (argc > 1 && std::strcmp(argv[1], "--reference") == 0) return reference(argc, argv);

  launcher_page = true;
  auto secrets = razoriv::make_libsecret_store();
  razoriv::Context context{.settings = razoriv::test::closed_port_settings(), .secrets = secrets.get()};
  g_set_prgname(std::string(razoriv::kAppIdentifier).c_str());
  g_set_application_name(std::string(razoriv::kDisplayName).c_str());
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) return 1;
  mark("gtk initialised");
  auto window = razoriv::LauncherWindow::create(context);
  if (!window) return 1;
  mark("window and web view made");
  g_signal_connect(window.value()->web_view(), "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window.value()->web_view(), "resource-load-started", G_CALLBACK(on_resource), nullptr);
  window.value()->show_and_load();
  mark("shown, load requested");
  gtk_main();
}
