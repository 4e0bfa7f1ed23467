#include "base/process_start.hpp"

#include <signal.h>

extern char** environ;

namespace razoriv {

ProcessStart::ProcessStart() {
  ::posix_spawnattr_init(&attributes_);
  ::posix_spawn_file_actions_init(&actions_);
  sigset_t none;
  sigset_t to_default;
  ::sigemptyset(&none);
  ::sigfillset(&to_default);
  ::posix_spawnattr_setsigmask(&attributes_, &none);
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
