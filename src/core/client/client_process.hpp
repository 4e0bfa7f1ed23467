#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace razoriv {

enum class ClientStreams {
  // stdin and stdout on the null device, stderr on a pipe for the caller.
  error_to_pipe,
  // The launcher's own three streams.
  inherited,
};

struct StartedClient {
  pid_t pid = -1;
  UniqueFd error_pipe;  // reading end, only with ClientStreams::error_to_pipe
};

// Starts a game client from an argument list, never through a shell. A
// program without a slash is looked up on PATH. Fails with the system's
// text and number, e.g. "No such file or directory (os error 2)". The
// caller owns the pid: the launcher never waits for a client to finish.
[[nodiscard]] Result<StartedClient> start_client_process(const std::string& program,
                                                         const std::vector<std::string>& args,
                                                         const std::filesystem::path& working_dir,
                                                         ClientStreams streams);

}  // namespace razoriv
