#include "client/client_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_io.hpp"

extern char** environ;

namespace razoriv {
namespace {

class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

}  // namespace

Result<StartedClient> start_client_process(const std::string& program, const std::vector<std::string>& args,
                                           const std::filesystem::path& working_dir, ClientStreams streams) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  SpawnActions actions;
  int error_pipe[2] = {-1, -1};
  if (streams == ClientStreams::error_to_pipe) {
    if (::pipe2(error_pipe, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), error_pipe[1], STDERR_FILENO);
  }
  ::posix_spawn_file_actions_addchdir_np(actions.get(), working_dir.c_str());
  // A client runs for hours and outlives the launcher: it must not keep
  // open the launcher's sockets, files or other clients' pipes.
  ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

  // GLib and libcurl ignore or block some signals in the launcher; the
  // client starts with the defaults a program expects.
  SpawnAttributes attributes;
  sigset_t all_signals;
  sigset_t no_signals;
  ::sigfillset(&all_signals);
  ::sigemptyset(&no_signals);
  ::posix_spawnattr_setsigdefault(attributes.get(), &all_signals);
  ::posix_spawnattr_setsigmask(attributes.get(), &no_signals);
  ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  const int spawn_error = ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (error_pipe[1] >= 0) ::close(error_pipe[1]);
  if (spawn_error != 0) {
    if (error_pipe[0] >= 0) ::close(error_pipe[0]);
    return fail(os_error_text(spawn_error));
  }
  return StartedClient{.pid = pid, .error_pipe = error_pipe[0]};
}

}  // namespace razoriv
