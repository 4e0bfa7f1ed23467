// The signal state a started program begins with: the one the launcher was
// started with, whatever the launcher and its libraries made of it since.

#include "base/process_start.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "base/inherited_signals.hpp"
#include "base/unique_fd.hpp"
#include "forked_run.hpp"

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

std::uint64_t mask_of(const std::vector<int>& signals) {
  std::uint64_t mask = 0;
  for (int number : signals) mask |= 1ull << (number - 1);
  return mask;
}

struct StarterCase {
  const char* name;
  std::vector<int> ignored;  // by whoever started the launcher
  std::vector<int> blocked;
};
void PrintTo(const StarterCase& c, std::ostream* os) { *os << c.name; }

class ProcessStartInherits : public ::testing::TestWithParam<StarterCase> {};

// The launcher's starter sets the state, the launcher records it, then its
// libraries change it as they do (SIGPIPE and SIGHUP ignored, SIGTERM
// caught, SIGUSR1 blocked for a worker thread); the started program must
// see the starter's state and nothing of the rest. Each case runs in a
// process of its own, since the record is the process's.
TEST_P(ProcessStartInherits, AStartedProgramGetsTheStateTheLauncherWasStartedWith) {
  const auto& c = GetParam();
  const auto run = test::run_forked(
      [&] {
        for (int number = 1; number < 32; ++number) {
          if (number == SIGKILL || number == SIGSTOP) continue;
          const bool ignored = std::find(c.ignored.begin(), c.ignored.end(), number) != c.ignored.end();
          ::signal(number, ignored ? SIG_IGN : SIG_DFL);
        }
        sigset_t blocked;
        ::sigemptyset(&blocked);
        for (int number : c.blocked) ::sigaddset(&blocked, number);
        ::pthread_sigmask(SIG_SETMASK, &blocked, nullptr);

        record_inherited_signals();

        ::signal(SIGPIPE, SIG_IGN);
        ::signal(SIGHUP, SIG_IGN);
        ::signal(SIGTERM, [](int) {});
        sigset_t worker;
        ::sigemptyset(&worker);
        ::sigaddset(&worker, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &worker, nullptr);

        const auto state = started_program_signals();
        return std::to_string(state.ignored) + " " + std::to_string(state.blocked);
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(run.ended);
  ASSERT_EQ(run.exit_status, 0);
  std::istringstream reply(run.reply);
  SignalState state;
  ASSERT_TRUE(reply >> state.ignored >> state.blocked) << run.reply;
  // The two signals past 31 are the C library's own, left as they are.
  constexpr std::uint64_t standard_signals = (1ull << 31) - 1;
  EXPECT_EQ(state.ignored & standard_signals, mask_of(c.ignored));
  EXPECT_EQ(state.blocked, mask_of(c.blocked));
  EXPECT_EQ(has(state.ignored, SIGHUP), std::find(c.ignored.begin(), c.ignored.end(), SIGHUP) != c.ignored.end());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProcessStartInherits,
    ::testing::Values(StarterCase{"a_desktop_start", {}, {}},
                      // nohup razoriv-launcher &, from a shell without job control
                      StarterCase{"nohup_in_the_background", {SIGHUP, SIGINT, SIGQUIT}, {}},
                      StarterCase{"a_starter_that_ignores_SIGPIPE_and_blocks_SIGUSR2", {SIGPIPE}, {SIGUSR2}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace razoriv
