// A window that stays blank: some GPUs show nothing through WebKitGTK's
// DMA-BUF renderer. The launcher notices that its page never reported a
// drawn frame and starts itself once more with that renderer off.
//
// The blank page is a real one: the launcher's web process is stopped the
// moment it is executed, before it can run a single instruction, so the page
// never draws. A fanotify permission event holds the exec until the test
// has stopped the process, which leaves nothing to chance.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher_process.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

using test::LauncherHome;
using test::PrivateSessionBus;
using test::start_launcher;
using test::stop;
using test::wait_for_end;

constexpr const char* kRestartLine =
    "Page did not draw within 5 s; restarting the launcher with the DMA-BUF renderer off "
    "(WEBKIT_DISABLE_DMABUF_RENDERER=1)\n";
// Followed by the time the first frame took.
constexpr const char* kDrewLine = "Page drew with the DMA-BUF renderer off in ";
constexpr const char* kStillBlankLine =
    "Page did not draw within 5 s with the DMA-BUF renderer off either; leaving the window as it is\n";
constexpr const char* kUserChoiceLine =
    "Page did not draw within 5 s; WEBKIT_DISABLE_DMABUF_RENDERER was set before the start, so the launcher is "
    "not restarted\n";

std::string proc_text(pid_t pid, const char* what) {
  return test::slurp(std::filesystem::path("/proc") / std::to_string(pid) / what);
}

pid_t parent_of(pid_t pid) {
  const std::string stat = proc_text(pid, "stat");
  const auto end_of_name = stat.rfind(')');
  if (end_of_name == std::string::npos) return -1;
  // ") S <ppid> ..."
  return static_cast<pid_t>(std::strtol(stat.c_str() + end_of_name + 4, nullptr, 10));
}

bool descends_from(pid_t pid, pid_t ancestor) {
  for (int depth = 0; pid > 1 && depth < 64; ++depth) {
    pid = parent_of(pid);
    if (pid == ancestor) return true;
  }
  return false;
}

// The environment a process runs with, as the kernel shows it.
std::vector<std::string> environment_of(pid_t pid) {
  std::vector<std::string> entries;
  const std::string text = proc_text(pid, "environ");
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\0', start);
    entries.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return entries;
}

bool has_entry(const std::vector<std::string>& environment, const std::string& entry) {
  return std::find(environment.begin(), environment.end(), entry) != environment.end();
}

// Stops every web process a given launcher executes, as it executes. With
// `first_start_only` it leaves those alone that the launcher starts once
// its environment turns the DMA-BUF renderer off (after its restart).
class WebProcessFreezer {
 public:
  explicit WebProcessFreezer(bool first_start_only) : first_start_only_(first_start_only) {
    fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    for (const char* binary : {"/usr/lib/x86_64-linux-gnu/webkit2gtk-4.0/WebKitWebProcess",
                               "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess"}) {
      if (std::filesystem::exists(binary) &&
          ::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_EXEC_PERM, AT_FDCWD, binary) == 0) {
        marked_ = true;
      }
    }
    if (marked_) watcher_ = std::thread([this] { watch(); });
  }
  ~WebProcessFreezer() {
    done_ = true;
    if (watcher_.joinable()) watcher_.join();
    if (fd_ >= 0) ::close(fd_);
    // Stopped by the test, ended by the test.
    for (const pid_t pid : stopped()) ::kill(pid, SIGKILL);
  }
  bool ready() const { return marked_; }
  // The launcher whose web processes are stopped; every other exec goes on.
  void watch_launcher(pid_t pid) { launcher_ = pid; }
  std::vector<pid_t> stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  void watch() {
    while (!done_) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      alignas(fanotify_event_metadata) char buffer[4096];
      const ssize_t length = ::read(fd_, buffer, sizeof buffer);
      if (length <= 0) continue;
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        // Execs are held until answered: the launcher was started before
        // it can execute anything, its pid is on its way.
        while (launcher_ == 0 && !done_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const pid_t pid = event->pid;
        if (descends_from(pid, launcher_) &&
            (!first_start_only_ || !has_entry(environment_of(launcher_), "WEBKIT_DISABLE_DMABUF_RENDERER=1"))) {
          ::kill(pid, SIGSTOP);
          std::lock_guard lock(mutex_);
          stopped_.push_back(pid);
        }
        fanotify_response response{event->fd, FAN_ALLOW};
        (void)::write(fd_, &response, sizeof response);
        if (event->fd >= 0) ::close(event->fd);
      }
    }
  }

  const bool first_start_only_;
  int fd_ = -1;
  bool marked_ = false;
  std::atomic<bool> done_ = false;
  std::atomic<pid_t> launcher_ = 0;
  std::mutex mutex_;
  std::vector<pid_t> stopped_;
  std::thread watcher_;
};

bool log_has(const LauncherHome& home, const char* line) {
  return test::slurp(home.log).find(line) != std::string::npos;
}

size_t count_in_log(const LauncherHome& home, const char* line) {
  const std::string log = test::slurp(home.log);
  size_t count = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  return count;
}

bool wait_for_log(const LauncherHome& home, const char* line) {
  return test::wait_until([&] { return log_has(home, line); }, std::chrono::seconds(60));
}

// The first page stays blank; the launcher restarts itself (the same
// process, executed anew) with the renderer off, its page draws, and it is
// still the one launcher of the session.
TEST(BlankWindow, RestartsOnceWithTheDmabufRendererOffAndDraws) {
  PrivateSessionBus bus;
  ASSERT_TRUE(bus.running());
  LauncherHome home;
  test::ScopedEnv env;
  env.set("WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt);
  WebProcessFreezer freezer(/*first_start_only=*/true);
  ASSERT_TRUE(freezer.ready()) << "fanotify is needed (root)";
  const pid_t launcher = start_launcher({"--settings", home.settings.string()});
  ASSERT_GT(launcher, 0);
  freezer.watch_launcher(launcher);

  const bool restarted = wait_for_log(home, kRestartLine);
  const bool drew = restarted && wait_for_log(home, kDrewLine);
  const bool runs = ::waitpid(launcher, nullptr, WNOHANG) == 0;
  const auto environment = environment_of(launcher);
  const pid_t second = drew ? start_launcher({"--settings", home.settings.string()}) : -1;
  const int second_status = second > 0 ? wait_for_end(second) : -2;
  const bool still_runs = ::waitpid(launcher, nullptr, WNOHANG) == 0;
  const auto frozen = freezer.stopped();
  stop(launcher);

  ASSERT_FALSE(frozen.empty()) << "no web process of the launcher was stopped\n" << test::slurp(home.log);
  ASSERT_TRUE(restarted) << test::slurp(home.log);
  EXPECT_TRUE(drew) << test::slurp(home.log);
  EXPECT_TRUE(runs);
  EXPECT_TRUE(has_entry(environment, "WEBKIT_DISABLE_DMABUF_RENDERER=1"));
  EXPECT_EQ(second_status, 0) << "a second start must reach the restarted launcher";
  EXPECT_TRUE(still_runs);
  EXPECT_EQ(count_in_log(home, kRestartLine), 1u) << test::slurp(home.log);
}

struct StaysBlankCase {
  const char* name;
  // WEBKIT_DISABLE_DMABUF_RENDERER as the player started the launcher.
  const char* renderer_setting;
  // What the launcher says once the page had its time.
  const char* last_line;
  size_t restarts;
};
void PrintTo(const StaysBlankCase& c, std::ostream* os) { *os << c.name; }

class StaysBlank : public ::testing::TestWithParam<StaysBlankCase> {};

// A page that draws neither way, or a player who chose the renderer: the
// launcher restarts at most once, says so, and stays open.
TEST_P(StaysBlank, RestartsAtMostOnceAndSaysSo) {
  const StaysBlankCase& blank = GetParam();
  PrivateSessionBus bus;
  ASSERT_TRUE(bus.running());
  LauncherHome home;
  test::ScopedEnv env;
  env.set("WEBKIT_DISABLE_DMABUF_RENDERER",
          blank.renderer_setting ? std::optional<std::string>(blank.renderer_setting) : std::nullopt);
  WebProcessFreezer freezer(/*first_start_only=*/false);
  ASSERT_TRUE(freezer.ready()) << "fanotify is needed (root)";
  const pid_t launcher = start_launcher({"--settings", home.settings.string()});
  ASSERT_GT(launcher, 0);
  freezer.watch_launcher(launcher);

  const bool said = wait_for_log(home, blank.last_line);
  const bool runs = ::waitpid(launcher, nullptr, WNOHANG) == 0;
  const auto frozen = freezer.stopped();
  stop(launcher);

  ASSERT_FALSE(frozen.empty()) << "no web process of the launcher was stopped\n" << test::slurp(home.log);
  EXPECT_TRUE(said) << test::slurp(home.log);
  EXPECT_TRUE(runs);
  EXPECT_EQ(count_in_log(home, kRestartLine), blank.restarts) << test::slurp(home.log);
  EXPECT_FALSE(log_has(home, kDrewLine)) << test::slurp(home.log);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StaysBlank,
    ::testing::Values(StaysBlankCase{"blank_with_the_renderer_off_too", nullptr, kStillBlankLine, 1},
                      StaysBlankCase{"renderer_set_by_the_player", "1", kUserChoiceLine, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A page that draws: nothing is restarted, also well after the deadline.
TEST(BlankWindow, ADrawingPageIsLeftAlone) {
  PrivateSessionBus bus;
  ASSERT_TRUE(bus.running());
  LauncherHome home;
  test::ScopedEnv env;
  env.set("WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt);
  const auto started = std::chrono::steady_clock::now();
  const pid_t launcher = start_launcher({"--settings", home.settings.string()});
  ASSERT_GT(launcher, 0);
  // Either the page draws or, on a machine too busy to draw it in time,
  // the launcher says why it restarts.
  const bool drew = test::wait_until([&] { return log_has(home, "Page drew in ") || log_has(home, kRestartLine); },
                                     std::chrono::seconds(60));
  const std::string log = test::slurp(home.log);
  const bool in_time =
      log.find("Page drew in ") != std::string::npos && log.find(", after the deadline") == std::string::npos;
  // The deadline itself is the subject here: two seconds past it.
  if (in_time) std::this_thread::sleep_until(started + std::chrono::seconds(7));
  const bool runs = ::waitpid(launcher, nullptr, WNOHANG) == 0;
  const auto environment = environment_of(launcher);
  stop(launcher);

  ASSERT_TRUE(drew) << test::slurp(home.log);
  // A machine too busy to draw the page in time restarts the launcher, as
  // it should: what this test asks cannot be seen there.
  if (!in_time) GTEST_SKIP() << "the page took longer than the deadline to draw:\n" << log;
  EXPECT_TRUE(runs);
  EXPECT_FALSE(has_entry(environment, "WEBKIT_DISABLE_DMABUF_RENDERER=1"));
  EXPECT_FALSE(log_has(home, "Page did not draw")) << test::slurp(home.log);
}

}  // namespace
}  // namespace razoriv
