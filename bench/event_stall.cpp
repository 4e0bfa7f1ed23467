// Event delivery under load: a worker emits "download-progress" as fast as a
// loopback download would (65,536 events, one per 16 KiB of a GiB) into the
// real shell showing the real page. Reports how many events the page's
// listener saw and the longest main-loop stall while they arrived.

#include <chrono>
#include <cstdio>
#include <thread>

#include "launcher_window.hpp"
#include "web_view_driver.hpp"

using namespace razoriv;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kEvents = 65536;

Result<ordered_json> emit_burst(Context& context) {
  for (int i = 0; i < kEvents; ++i) {
    ordered_json payload = ordered_json::object();
    payload["percentage"] = i * 100 / kEvents;
    payload["speed"] = 123456.7;
    payload["eta"] = 1;
    payload["label"] = "Downloading client update...";
    context.emit("download-progress", payload);
  }
  return nullptr;
}

struct StallMeter {
  Clock::time_point last = Clock::now();
  Clock::duration longest{};
  bool active = false;
};

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  Context context{.settings = build_settings()};
  // No request of the page may leave the machine.
  context.settings = apply_settings_overrides(context.settings, {{"site_base_url", "http://127.0.0.1:9"}}).value();
  std::vector<Command> table(command_table().begin(), command_table().end());
  table.push_back(make_command<>("bench_emit_burst", RunMode::async_task, {}, &emit_burst));
  auto window = LauncherWindow::create(context, table);
  if (!window) return 1;
  bool loaded = false;
  g_signal_connect(window.value()->web_view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                   }),
                   &loaded);
  window.value()->show_and_load();
  spin_until([&] { return loaded; });
  // Let the page's own start-up settle first.
  const auto settle = Clock::now() + std::chrono::seconds(3);
  spin_until([&] { return Clock::now() > settle; });

  StallMeter meter;
  g_timeout_add(1, [](gpointer data) -> gboolean {
    auto* m = static_cast<StallMeter*>(data);
    const auto now = Clock::now();
    if (m->active) m->longest = std::max(m->longest, now - m->last);
    m->last = now;
    return G_SOURCE_CONTINUE;
  }, &meter);

  meter.active = true;
  meter.last = Clock::now();
  const auto start = Clock::now();
  run_js(window.value()->web_view(), R"(
    window.__seen = 0;
    window.__replied = false;
    window.launcherBridge.listen('download-progress', () => { window.__seen += 1; });
    window.launcherBridge.invoke('bench_emit_burst').then(() => { window.__replied = true; });
    return null;)");
  std::string result;
  spin_until([&] {
    result = run_js(window.value()->web_view(), "return [window.__seen, window.__replied];");
    return result == "[" + std::to_string(kEvents) + ",true]";
  }, std::chrono::seconds(120));
  const auto elapsed = Clock::now() - start;
  meter.active = false;
  std::printf("events emitted: %d\nevents seen by the page: %s\nelapsed: %.0f ms\nlongest main-loop stall: %.1f ms\n",
              kEvents, result.c_str(), std::chrono::duration<double, std::milli>(elapsed).count(),
              std::chrono::duration<double, std::milli>(meter.longest).count());
  std::fflush(stdout);
  _exit(0);
}
