// The signal state a started program begins with, whatever the launcher's
// own: nothing blocked and nothing ignored.

#include "base/process_start.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <sstream>
#include <string>

#include "base/unique_fd.hpp"

namespace razoriv {
namespace {

struct SignalState {
  std::uint64_t ignored = 0;
  std::uint64_t blocked = 0;
};

bool has(std::uint64_t mask, int signal_number) { return (mask >> (signal_number - 1)) & 1u; }

// Reads the started program's own view of its signals from /proc.
SignalState started_program_signals() {
  int ends[2];
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  ProcessStart start;
  start.duplicate(write_end.get(), STDOUT_FILENO);
  std::string program = "/bin/grep";
  std::string pattern = "^Sig(Ign|Blk):";
  std::string options = "-E";
  std::string file = "/proc/self/status";
  char* argv[] = {program.data(), options.data(), pattern.data(), file.data(), nullptr};
  pid_t pid = -1;
  if (const int error = start.spawn(pid, program.c_str(), argv); error != 0) {
    ADD_FAILURE() << "spawn failed with " << error;
    return SignalState{.ignored = ~0ull, .blocked = ~0ull};
  }
  write_end.reset();
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  SignalState state;
  std::istringstream lines(text);
  for (std::string name, hex; lines >> name >> hex;) {
    (name == "SigIgn:" ? state.ignored : state.blocked) = std::stoull(hex, nullptr, 16);
  }
  return state;
}

class ProcessStartSignals : public ::testing::Test {
 protected:
  // The launcher as a library or its own starter may leave it: SIGPIPE and
  // SIGHUP ignored (nohup), SIGUSR1 blocked on this thread.
  void SetUp() override {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &pipe_before_);
    ::sigaction(SIGHUP, &ignore, &hangup_before_);
    sigset_t usr1;
    ::sigemptyset(&usr1);
    ::sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &mask_before_);
  }
  void TearDown() override {
    ::pthread_sigmask(SIG_SETMASK, &mask_before_, nullptr);
    ::sigaction(SIGHUP, &hangup_before_, nullptr);
    ::sigaction(SIGPIPE, &pipe_before_, nullptr);
  }

 private:
  struct sigaction pipe_before_ {};
  struct sigaction hangup_before_ {};
  sigset_t mask_before_{};
};

TEST_F(ProcessStartSignals, AStartedProgramHasEverySignalAtItsDefaultAndNoneBlocked) {
  const auto state = started_program_signals();
  EXPECT_EQ(state.blocked, 0u);
  // The two signals past 31 are the C library's own, left as they are.
  constexpr std::uint64_t standard_signals = (1ull << 31) - 1;
  EXPECT_EQ(state.ignored & standard_signals, 0u);
}

}  // namespace
}  // namespace razoriv
