// razoriv-cli started the way a player may start the launcher: from the
// desktop, or under nohup in the background. The game and the opener it
// starts must get the signal state it was started with, so a game started
// under nohup survives the terminal closing as any other program would.

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

#include "cli_run.hpp"
#include "fake_java.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;

struct SignalState {
  std::uint64_t ignored = 0;
  std::uint64_t blocked = 0;
  bool operator==(const SignalState&) const = default;
};

void PrintTo(const SignalState& s, std::ostream* os) {
  *os << std::hex << "{ignored " << s.ignored << ", blocked " << s.blocked << "}";
}

// The "SigIgn:" and "SigBlk:" lines of a /proc status file.
SignalState signal_state(const std::string& status) {
  SignalState state;
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("SigIgn:")) state.ignored = std::stoull(line.substr(7), nullptr, 16);
    if (line.starts_with("SigBlk:")) state.blocked = std::stoull(line.substr(7), nullptr, 16);
  }
  return state;
}

// Shell code that records the signal state of the program it runs in. It
// reads with the shell's own builtins: the shell blocks every signal for a
// moment whenever it starts a command, and a command reading the shell's
// state then could catch it in that moment.
std::string record_signals_to(const fs::path& file) {
  return "while read -r name value; do case $name in SigIgn:|SigBlk:) echo \"$name $value\";; esac; done "
         "< /proc/$$/status > '" + file.string() + ".part'; mv '" + file.string() + ".part' '" + file.string() + "'\n";
}

class HangupIgnored {
 public:
  explicit HangupIgnored(bool ignored) {
    struct sigaction action {};
    action.sa_handler = ignored ? SIG_IGN : SIG_DFL;
    ::sigaction(SIGHUP, &action, &saved_);
  }
  ~HangupIgnored() { ::sigaction(SIGHUP, &saved_, nullptr); }
  HangupIgnored(const HangupIgnored&) = delete;
  HangupIgnored& operator=(const HangupIgnored&) = delete;

 private:
  struct sigaction saved_ {};
};

struct StarterCase {
  const char* name;
  bool ignores_hangup;
};
void PrintTo(const StarterCase& c, std::ostream* os) { *os << c.name; }

class StartedProgramSignals : public ::testing::TestWithParam<StarterCase> {};

TEST_P(StartedProgramSignals, TheGameAndTheOpenerGetTheStateTheToolWasStartedWith) {
  test::TempHome home;
  test::FakeJava java;
  test::spit(home.data_dir() / "client.jar", std::string("PK\x03\x04", 4) + "client");
  const fs::path game_signals = java.dir() / "game-signals";
  const fs::path opener_signals = java.dir() / "opener-signals";
  java.plan("Ann", record_signals_to(game_signals));
  // The desktop's opener, first on PATH beside the stand-in Java.
  const fs::path opener = java.program().parent_path() / "xdg-open";
  test::spit(opener, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + record_signals_to(opener_signals));
  fs::permissions(opener, fs::perms(0755));

  // The tool is started with this process's state, SIGHUP as the case says.
  SignalState expected;
  test::CliRun launched, opened;
  {
    HangupIgnored hangup(GetParam().ignores_hangup);
    expected = signal_state(test::slurp("/proc/thread-self/status"));
    launched = test::run_cli({"launch_client", R"({"username": "Ann", "password": "pw"})"});
    opened = test::run_cli({"open_url", R"({"url": "https://razoriv.com"})"});
  }
  ASSERT_EQ(launched.status, 0) << launched.out << launched.err;
  ASSERT_EQ(opened.status, 0) << opened.out << opened.err;
  ASSERT_EQ(((expected.ignored >> (SIGHUP - 1)) & 1u) == 1u, GetParam().ignores_hangup);

  ASSERT_TRUE(test::wait_until([&] { return fs::exists(game_signals) && fs::exists(opener_signals); },
                               std::chrono::seconds(60)));
  // The two signals past 31 are the C library's own.
  constexpr std::uint64_t standard = (1ull << 31) - 1;
  auto standard_only = [](SignalState s) { return SignalState{s.ignored & standard, s.blocked & standard}; };
  EXPECT_EQ(standard_only(signal_state(test::slurp(game_signals))), standard_only(expected));
  EXPECT_EQ(standard_only(signal_state(test::slurp(opener_signals))), standard_only(expected));
}

INSTANTIATE_TEST_SUITE_P(Table, StartedProgramSignals,
                         ::testing::Values(StarterCase{"from_the_desktop", false},
                                           StarterCase{"under_nohup", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace razoriv
