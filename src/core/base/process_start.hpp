#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <filesystem>

namespace razoriv {

// How a child process starts (posix_spawn, never a shell): its signal state
// and what is done to its descriptors before the program runs. Every child
// starts with no signal blocked: the launcher's worker threads may block
// some, and a mask is inherited.
class ProcessStart {
 public:
  // Which signals go back to their default action in the child; only a
  // signal the launcher ignores differs from its default there.
  enum class SignalDefaults {
    // Every signal: for a game client, which runs for hours and may outlive
    // the launcher, as a program started from a desktop would.
    all,
    // SIGPIPE alone, which the launcher's libraries may leave ignored: for
    // the short-lived openers of links and installers.
    broken_pipe,
  };

  explicit ProcessStart(SignalDefaults defaults);
  ProcessStart(const ProcessStart&) = delete;
  ProcessStart& operator=(const ProcessStart&) = delete;
  ~ProcessStart();

  // Opens `path` as descriptor `fd` of the child.
  void open(int fd, const char* path, int flags);
  // Makes descriptor `target` of the child a copy of `fd`.
  void duplicate(int fd, int target);
  // The child's working directory.
  void change_directory(const std::filesystem::path& folder);
  // Closes every descriptor from `lowest` up in the child.
  void close_from(int lowest);

  // Starts `program` with `argv` (argv[0] included, ended by nullptr) and
  // the launcher's environment; with `search_path` a name without a slash
  // is looked up on PATH. 0, or the system's error number.
  [[nodiscard]] int spawn(pid_t& pid, const char* program, char* const argv[], bool search_path = true) const;

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace razoriv
