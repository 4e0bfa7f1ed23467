#include "base/process_start.hpp"

#include <signal.h>

#include "base/inherited_signals.hpp"

extern char** environ;

namespace razoriv {

ProcessStart::ProcessStart() {
  ::posix_spawnattr_init(&attributes_);
  ::posix_spawn_file_actions_init(&actions_);
  const InheritedSignals& inherited = inherited_signals();
  // Every signal the launcher was not started with ignored goes back to its
  // default; one it was started with ignored stays ignored, as the launcher
  // keeps it. posix_spawn can only reset a disposition, never ignore one,
  // so a signal inherited ignored that the launcher itself went on to catch
  // would reach the program at its default: nothing in the launcher catches
  // one (its libraries catch none of them).
  sigset_t to_default;
  ::sigfillset(&to_default);
  for (int number = 1; number < NSIG; ++number) {
    if (::sigismember(&inherited.ignored, number) == 1) ::sigdelset(&to_default, number);
  }
  ::posix_spawnattr_setsigmask(&attributes_, &inherited.blocked);
  ::posix_spawnattr_setsigdefault(&attributes_, &to_default);
  ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

ProcessStart::~ProcessStart() {
  ::posix_spawn_file_actions_destroy(&actions_);
  ::posix_spawnattr_destroy(&attributes_);
}

void ProcessStart::open(int fd, const char* path, int flags) {
  ::posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0);
}

void ProcessStart::duplicate(int fd, int target) { ::posix_spawn_file_actions_adddup2(&actions_, fd, target); }

void ProcessStart::change_directory(const std::filesystem::path& folder) {
  ::posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str());
}

void ProcessStart::close_from(int lowest) { ::posix_spawn_file_actions_addclosefrom_np(&actions_, lowest); }

int ProcessStart::spawn(pid_t& pid, const char* program, char* const argv[], bool search_path) const {
  return search_path ? ::posix_spawnp(&pid, program, &actions_, &attributes_, argv, environ)
                     : ::posix_spawn(&pid, program, &actions_, &attributes_, argv, environ);
}

}  // namespace razoriv
