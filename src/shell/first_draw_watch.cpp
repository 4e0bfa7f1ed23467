#include "first_draw_watch.hpp"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/launcher_log.hpp"
#include "glib_ptr.hpp"

namespace razoriv {
namespace {

constexpr const char* kRendererVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";
// Set only for the launcher's own restart, and taken out again at once.
constexpr const char* kRestartMark = "RAZORIV_LAUNCHER_RESTARTED_FOR_BLANK_WINDOW";

std::string deadline_text() { return std::to_string(kFirstDrawDeadline.count()) + " s"; }

// The words this process was started with, to start it again the same way.
std::vector<std::string> own_command_line() {
  std::vector<std::string> words;
  char* raw = nullptr;
  gsize length = 0;
  if (!g_file_get_contents("/proc/self/cmdline", &raw, &length, nullptr)) return words;
  const GCharPtr text(raw);
  for (gsize start = 0; start < length;) {
    const std::string word(raw + start);
    start += word.size() + 1;
    words.push_back(word);
  }
  return words;
}

// The restarted launcher asks for the bus name at once; the daemon must have
// let go of it by then, or the new process would hand its start over to the
// old connection, which the exec is about to close, and end.
void release_bus_name(GApplication* app) {
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  const char* id = g_application_get_application_id(app);
  if (!bus || !id) return;
  GError* raw_error = nullptr;
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", id), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw_error));
  const GErrorPtr error(raw_error);
  if (error) (void)append_log_line(std::string("Could not give up the bus name before the restart: ") + error->message);
}

}  // namespace

bool FirstDrawWatch::take_restart_mark() {
  const bool marked = g_getenv(kRestartMark) != nullptr;
  g_unsetenv(kRestartMark);
  return marked;
}

FirstDrawWatch::FirstDrawWatch(GApplication* app, bool restarted)
    : app_(app), restarted_(restarted), started_(std::chrono::steady_clock::now()) {
  deadline_ = g_timeout_add(static_cast<guint>(std::chrono::milliseconds(kFirstDrawDeadline).count()),
                            &FirstDrawWatch::on_deadline, this);
}

FirstDrawWatch::~FirstDrawWatch() {
  if (deadline_) g_source_remove(deadline_);
}

void FirstDrawWatch::drawn() {
  // How long the first frame took tells a slow machine from a blank window
  // when a player reports one.
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", took);
  const bool in_time = deadline_ != 0;
  if (deadline_) g_source_remove(deadline_);
  deadline_ = 0;
  (void)append_log_line(std::string(restarted_ ? "Page drew with the DMA-BUF renderer off in " : "Page drew in ") +
                        seconds + (in_time ? "" : ", after the deadline"));
}

gboolean FirstDrawWatch::on_deadline(gpointer data) {
  auto* self = static_cast<FirstDrawWatch*>(data);
  self->deadline_ = 0;
  if (self->restarted_) {
    (void)append_log_line("Page did not draw within " + deadline_text() +
                          " with the DMA-BUF renderer off either; leaving the window as it is");
  } else if (g_getenv(kRendererVariable)) {
    (void)append_log_line("Page did not draw within " + deadline_text() + "; " + kRendererVariable +
                          " was set before the start, so the launcher is not restarted");
  } else {
    self->restart_without_dmabuf();
  }
  return G_SOURCE_REMOVE;
}

void FirstDrawWatch::restart_without_dmabuf() {
  std::vector<std::string> words = own_command_line();
  if (words.empty()) {
    (void)append_log_line("Page did not draw within " + deadline_text() +
                          "; cannot restart the launcher: its command line is unreadable");
    return;
  }
  (void)append_log_line("Page did not draw within " + deadline_text() +
                        "; restarting the launcher with the DMA-BUF renderer off (" + kRendererVariable + "=1)");
  release_bus_name(app_);
  g_setenv(kRendererVariable, "1", TRUE);
  g_setenv(kRestartMark, "1", TRUE);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  // Descriptors opened without O_CLOEXEC (by libraries, by worker threads)
  // would otherwise live on, unused, in the new process.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv("/proc/self/exe", argv.data());
  const int failure = errno;
  g_unsetenv(kRendererVariable);
  g_unsetenv(kRestartMark);
  (void)append_log_line(std::string("Could not restart the launcher: ") + std::strerror(failure));
}

}  // namespace razoriv
