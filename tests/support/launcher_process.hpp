#pragma once

// Launchers started as a player starts them, each test on a session bus of
// its own and in a home whose site addresses refuse at once.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_java.hpp"
#include "test_env.hpp"

extern char** environ;

namespace razoriv::test {

inline std::string shell_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 256> buffer{};
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// A session bus for this test alone, set as the session bus of every program
// the test starts.
class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    const std::string started = shell_output("dbus-daemon --config-file='" RAZORIV_SOURCE_DIR
                                             "/scripts/test-session-bus.conf' --fork --print-address=1 --print-pid=1");
    const auto newline = started.find('\n');
    if (newline == std::string::npos) return;
    address_ = started.substr(0, newline);
    pid_ = std::stoi(started.substr(newline + 1));
    env_.set("DBUS_SESSION_BUS_ADDRESS", address_);
  }
  ~PrivateSessionBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  bool running() const { return pid_ > 0 && !address_.empty(); }

 private:
  std::string address_;
  pid_t pid_ = -1;
  ScopedEnv env_;
};

// Starts the launcher under test with `options`; -1 when it cannot start.
inline pid_t start_launcher(const std::vector<std::string>& options) {
  std::vector<std::string> words = {RAZORIV_LAUNCHER};
  words.insert(words.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The exit status of a launcher that ends by itself within 30 s, or -1.
inline int wait_for_end(pid_t pid) {
  int status = 0;
  const bool ended = wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(30));
  if (!ended) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// A launcher's home with every site address refusing at once, so its page
// runs through its start-up without waiting for the network.
struct LauncherHome {
  TempHome home;
  std::filesystem::path settings = home.dir.path() / "settings.json";
  std::filesystem::path log = home.data_dir() / "launcher.log";
  LauncherHome() {
    spit(settings, R"({"site_base_url": "http://127.0.0.1:9", "second_site_base_url": "http://127.0.0.1:9",
                             "cdn_base_url": "http://127.0.0.1:9", "forum_base_url": "http://127.0.0.1:9"})");
  }
  bool wait_until_ready() const {
    return wait_until([&] { return slurp(log).find("=== Launcher Initialization Complete ===") != std::string::npos; },
                      std::chrono::seconds(45));
  }
};

}  // namespace razoriv::test
