#include "client/client_launch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/launcher_log.hpp"
#include "app/log_rotation.hpp"
#include "app/paths.hpp"
#include "base/file_io.hpp"
#include "base/path_text.hpp"
#include "base/unique_fd.hpp"
#include "client/client_archive.hpp"
#include "client/client_process.hpp"
#include "client/java_runtime.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;

// Drains the client's stderr into the log file until the client closes it.
// It keeps reading without a file too: a full pipe would stall the client.
void copy_client_output(UniqueFd error_pipe, fs::path log_path) {
  const UniqueFd file(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(error_pipe.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A failed write costs only the log; the client must keep running.
    if (file) (void)write_all(file.get(), std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

// How a client ended, for the page: {"status": code} or {"signal": number};
// empty when the system would not say.
ordered_json end_of(int status) {
  if (WIFEXITED(status)) return {{"status", WEXITSTATUS(status)}};
  if (WIFSIGNALED(status)) return {{"signal", WTERMSIG(status)}};
  return ordered_json::object();
}

// Nothing may escape a detached thread: that would end the launcher.
void tell(const EventSink& emit, std::string_view event, const ordered_json& payload) {
  try {
    if (emit) emit(event, payload);
  } catch (...) {
  }
}

// Watches one client for as long as it runs. First one look, two seconds in:
// a client that died at once is the usual sign of a wrong Java, bad options
// or a broken archive. The launch command has long answered "started", so
// the page hears of it through "client-exited"; the log keeps its line for
// an error exit. Every other end, a clean one at start or any one later,
// is told as "client-ended": the page hears of each client's end exactly
// once, and knows when the game it started is no longer running.
void watch_client(pid_t pid, EventSink emit) {
  std::this_thread::sleep_for(std::chrono::seconds(2));
  int status = 0;
  pid_t ended = ::waitpid(pid, &status, WNOHANG);
  if (ended == pid) {
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      (void)append_log_line("Client process exited early with code " + std::to_string(WEXITSTATUS(status)) +
                            " \u2014 see client-launch.log");
      tell(emit, "client-exited", end_of(status));
    } else if (WIFSIGNALED(status)) {
      tell(emit, "client-exited", end_of(status));
    } else {
      tell(emit, "client-ended", end_of(status));
    }
    return;
  }
  if (ended == 0) {
    do {
      ended = ::waitpid(pid, &status, 0);
    } while (ended < 0 && errno == EINTR);
  }
  // A client the system reaped for us (the launcher was started with
  // SIGCHLD ignored) has ended too, without a word on how.
  tell(emit, "client-ended", ended == pid ? end_of(status) : ordered_json::object());
}

}  // namespace

std::vector<std::string> client_arguments(std::string_view jar_path, std::string_view username,
                                          std::string_view password, ProgramCredentials program_credentials) {
  std::vector<std::string> args = {
      "-Xmx2G",
      "-Xms512M",
      "--add-opens",
      "java.base/java.lang=ALL-UNNAMED",
      "--add-opens",
      "java.base/java.util=ALL-UNNAMED",
      "--add-opens",
      "java.base/java.lang.reflect=ALL-UNNAMED",
  };
  // Only the user name decides: an empty password is still a password.
  if (!username.empty()) {
    args.push_back("-Dlauncher.username=" + std::string(username));
    args.push_back("-Dlauncher.password=" + std::string(password));
  }
  args.emplace_back("-jar");
  args.emplace_back(jar_path);
  if (!username.empty() || program_credentials == ProgramCredentials::always) {
    args.push_back("-username:" + std::string(username));
    args.push_back("-password:" + std::string(password));
  }
  return args;
}

Result<ordered_json> launch_client(Context& context, const std::string& username, const std::string& password) {
  const fs::path data_dir = launcher_data_dir();
  const fs::path jar = data_dir / "client.jar";
  struct stat st {};
  if (::stat(jar.c_str(), &st) != 0) return fail("Client JAR not found. Click Play to download the client first.");
  if (!is_valid_client_archive(jar)) {
    std::error_code ignored;
    fs::remove(jar, ignored);
    return fail("Client JAR is corrupt (likely a failed download). Click Play to re-download the client.");
  }

  const std::string java = find_java_executable();
  const auto args = client_arguments(path_text(jar), username, password, ProgramCredentials::with_username);
  const fs::path log_path = data_dir / "client-launch.log";
  keep_previous_client_log(log_path);
  (void)append_log_line("Launching client for user '" + username + "' with " + std::to_string(args.size()) +
                        " args (java=" + java + ", log=" + path_text(log_path) + ")");

  auto client = start_client_process(java, args, data_dir, ClientStreams::error_to_pipe);
  if (!client) return fail("Failed to launch client with " + java + ": " + client.error());

  // Neither thread is joined: the command returns at once and the client
  // outlives them and the launcher.
  try {
    std::thread(copy_client_output, std::move(client->error_pipe), log_path).detach();
  } catch (const std::system_error&) {
    // No thread to drain it: the pipe went with the thread that never
    // started, and a closed pipe is kinder than a client that stalls on a
    // full one.
  }
  try {
    // The sink is copied: the watcher reports for as long as the client
    // runs, long after this command's caller has moved on.
    std::thread(watch_client, client->pid, context.emit).detach();
  } catch (const std::system_error&) {
  }
  return nullptr;
}

}  // namespace razoriv
