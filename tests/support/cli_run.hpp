#pragma once

// Runs razoriv-cli as a support person would from a terminal: a process of
// its own, with what it printed on either stream and how it ended.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sanitizer_build.hpp"
#include "test_env.hpp"

extern char** environ;

namespace razoriv::test {

struct CliRun {
  bool exited = false;  // false: killed by a signal (at the deadline too), or never started
  int status = -1;      // the exit status, when it exited
  std::string out;
  std::string err;
  std::chrono::system_clock::time_point ended;  // wall clock, to compare with what its children recorded
};

struct CliOptions {
  // Given as `--settings FILE` ahead of the command.
  std::optional<std::filesystem::path> settings;
  // The tool's whole environment ("NAME=value" each); none: this process's.
  std::optional<std::vector<std::string>> environment;
  // Another build of the tool (one the tests kill part-way, say).
  std::optional<std::filesystem::path> program;
  // Killed when still running then, so a tool that hangs fails the test
  // instead of stopping the suite.
  std::optional<std::chrono::seconds> deadline;
  // The most memory the tool may map for its data (RLIMIT_DATA), so a tool
  // that would grow without end fails instead of taking the machine's
  // memory from everything else. Set once it has started.
  std::optional<rlim_t> data_limit;
};

// AddressSanitizer reserves terabytes of address space for its shadow at
// start, which any data limit refuses: there the deadline alone guards.
inline constexpr bool kDataLimitApplies = !kUnderAddressSanitizer;

// `arguments` are the command and its JSON arguments, one word each, as
// they reach the tool (no shell in between).
inline CliRun run_cli(const std::vector<std::string>& arguments, const CliOptions& options = {}) {
  std::vector<std::string> words = {options.program ? options.program->string() : std::string(RAZORIV_CLI)};
  if (options.settings) {
    words.push_back("--settings");
    words.push_back(options.settings->string());
  }
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = options.environment.value_or(std::vector<std::string>{});
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // Files rather than pipes: a tool that prints a lot on one stream never
  // waits for the test to read the other.
  TempDir outputs;
  const auto out_file = outputs.path() / "out";
  const auto err_file = outputs.path() / "err";
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), options.environment ? envp.data() : environ);
  ::posix_spawn_file_actions_destroy(&actions);
  CliRun run;
  if (spawned != 0) {
    run.err = "cannot start " + words[0] + ": " + std::strerror(spawned);
    return run;
  }
  if (options.data_limit && kDataLimitApplies) {
    const rlimit limit{*options.data_limit, *options.data_limit};
    ::prlimit(pid, RLIMIT_DATA, &limit, nullptr);
  }
  int wait_status = 0;
  if (options.deadline) {
    const auto until = std::chrono::steady_clock::now() + *options.deadline;
    for (;;) {
      const pid_t ended = ::waitpid(pid, &wait_status, WNOHANG);
      if (ended == pid || (ended < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() >= until) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      ::usleep(2000);
    }
  } else {
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
  }
  run.ended = std::chrono::system_clock::now();
  run.exited = WIFEXITED(wait_status);
  if (run.exited) run.status = WEXITSTATUS(wait_status);
  run.out = slurp(out_file);
  run.err = slurp(err_file);
  return run;
}

}  // namespace razoriv::test
