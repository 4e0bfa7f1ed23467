#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <filesystem>

namespace razoriv {

// How a child process starts (posix_spawn, never a shell): its signal state
// and what is done to its descriptors before the program runs. Every child
// starts with the signal state the launcher itself was started with (see
// inherited_signals.hpp): what the launcher's libraries and threads changed
// (SIGPIPE ignored, signals blocked) is put back, and what the player's
// starter chose (nohup's ignored SIGHUP) is passed on, as it would be to a
// program the player started the same way. The game client and the browser
// an opener hands a page to both run for long and may outlive the
// launcher, so they get one and the same start.
class ProcessStart {
 public:
  ProcessStart();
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
