#include "client/client_process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_io.hpp"
#include "base/process_start.hpp"
#include "base/unique_fd.hpp"

namespace razoriv {

Result<StartedClient> start_client_process(const std::string& program, const std::vector<std::string>& args,
                                           const std::filesystem::path& working_dir, ClientStreams streams) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // GLib and libcurl ignore or block some signals in the launcher; the
  // client starts with the signal state the launcher was started with.
  ProcessStart start;
  UniqueFd error_read;
  UniqueFd error_write;
  if (streams == ClientStreams::error_to_pipe) {
    int error_pipe[2] = {-1, -1};
    if (::pipe2(error_pipe, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    error_read.reset(error_pipe[0]);
    error_write.reset(error_pipe[1]);
    start.open(STDIN_FILENO, "/dev/null", O_RDONLY);
    start.open(STDOUT_FILENO, "/dev/null", O_WRONLY);
    start.duplicate(error_write.get(), STDERR_FILENO);
  }
  start.change_directory(working_dir);
  // A client runs for hours and outlives the launcher: it must not keep
  // open the launcher's sockets, files or other clients' pipes.
  start.close_from(STDERR_FILENO + 1);

  pid_t pid = -1;
  const int spawn_error = start.spawn(pid, program.c_str(), argv.data());
  error_write.reset();
  if (spawn_error != 0) return fail(os_error_text(spawn_error));
  return StartedClient{.pid = pid, .error_pipe = std::move(error_read)};
}

}  // namespace razoriv
