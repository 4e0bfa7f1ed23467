/*
 * Tests append_log_line and the write_log command against launcher.log in a temporary home's data
 * directory. Each entry is stored as written plus one line feed. A failure to open in a read-only
 * or blocked place comes back as system error text. A short write under a file-size limit keeps
 * the part that fit. Entries from many threads and a second process never interleave. The
 * permission cases run their checks inside test::run_unprivileged and set the directory modes back
 * afterwards.
 */
#include "app/launcher_log.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>
#include <vector>

#include "commands/command_dispatch.hpp"
#include "forked_run.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

TEST(LauncherLog, EntriesAreStoredExactlyWithOneLineFeed) {
  test::TempHome home;
  // An empty entry still adds its line feed, which is why the expected text starts with "\n".
  ASSERT_TRUE(append_log_line(""));
  // Line feeds inside an entry are kept as they are, not escaped or split into separate entries.
  ASSERT_TRUE(append_log_line("first\nsecond\nthird"));
  ASSERT_TRUE(append_log_line("[2025-11-06T11:34:32.123Z] [INFO] ünïcode"));
  EXPECT_EQ(test::slurp(home.data_dir() / "launcher.log"),
            "\nfirst\nsecond\nthird\n[2025-11-06T11:34:32.123Z] [INFO] ünïcode\n");
}

TEST(LauncherLog, ReadOnlyDirectory) {
  test::TempHome home;
  std::filesystem::create_directories(home.data_dir());
  // Every directory from the temporary home down to the data directory is made read-only, so the
  // log file can be neither created nor given a folder.
  for (auto dir : {home.dir.path(), home.dir.path() / ".local", home.dir.path() / ".local/share", home.data_dir()}) {
    ::chmod(dir.c_str(), 0555);
  }

  const std::string problem = test::run_unprivileged([&]() -> std::string {
    Context context{.settings = build_settings()};
    auto failed = dispatch_here("write_log", json{{"message", "x"}}, context);
    if (failed) return "write_log succeeded in a read-only directory";
    if (failed.error() != "Failed to open log file: Permission denied (os error 13)") return failed.error();
    return "";
  });
  EXPECT_EQ(problem, "");
  for (auto dir : {home.dir.path(), home.dir.path() / ".local", home.dir.path() / ".local/share", home.data_dir()}) {
    ::chmod(dir.c_str(), 0755);
  }
}

TEST(LauncherLog, ExistingLogInAReadOnlyDirectoryIsAppendedTo) {
  test::TempDir root;
  const auto dir = root.path() / "ZazivevAdizeroz";
  // Only the log file is writable (0666) while its folder is 0555, so the append has to open the
  // existing file without creating anything in the folder.
  test::spit(dir / "launcher.log", "old\n");
  ::chmod((dir / "launcher.log").c_str(), 0666);
  ::chmod(dir.c_str(), 0555);
  ::chmod(root.path().c_str(), 0755);
  const std::string problem = test::run_unprivileged([&]() -> std::string {
    ::setenv("XDG_DATA_HOME", root.path().c_str(), 1);
    auto appended = append_log_line("new");
    return appended ? "" : appended.error();
  });
  ::chmod(dir.c_str(), 0755);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(test::slurp(dir / "launcher.log"), "old\nnew\n");
}

TEST(LauncherLog, ADirectoryInTheWayReportsTheOpenFailure) {
  test::TempHome home;
  // A directory named launcher.log makes the open fail with error 21.
  std::filesystem::create_directories(home.data_dir() / "launcher.log");
  auto failed = append_log_line("x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to open log file: Is a directory (os error 21)");
}

// A file-size limit met in the middle of an entry: the part that fits is
// written, and the error is the one the next write meets, not a guess.
TEST(LauncherLog, ShortWriteTriesTheRestAndReportsTheSystemsError) {
  test::TempHome home;
  test::spit(home.data_dir() / "launcher.log", "old\n");
  const auto run = test::run_forked(
      [] {
        ::signal(SIGXFSZ, SIG_IGN);
        // With a 10-byte limit and "old\n" already taking 4 bytes, only 6 of the 14 bytes of
        // "0123456789abc" and its line feed fit, leaving "old\n012345". SIGXFSZ is ignored so the
        // write fails with error 27 instead of the signal ending the child.
        const rlimit limit{10, 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto appended = append_log_line("0123456789abc");
        return appended ? std::string("ok") : appended.error();
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(run.ended);
  const std::string& answer = run.reply;
  EXPECT_EQ(answer, "Failed to write to log file: File too large (os error 27)");
  EXPECT_EQ(test::slurp(home.data_dir() / "launcher.log"), "old\n012345");
}

// Threads of this process and a second process append at once; every entry
// must come out whole.
TEST(LauncherLog, ConcurrentWritersNeverSplitAnEntry) {
  test::TempHome home;
  constexpr int kThreads = 8, kPerThread = 300;
  // Each entry is a tag letter, its index, then 3000 copies of the tag, so a split entry shows as
  // a foreign character among its last 3000.
  auto entry = [](char tag, int i) { return std::string(1, tag) + std::to_string(i) + std::string(3000, tag); };

  const pid_t child = ::fork();
  if (child == 0) {
    // A failed append shows as a missing entry in the count below.
    for (int i = 0; i < kThreads * kPerThread; ++i) (void)append_log_line(entry('z', i));
    ::_exit(0);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) ASSERT_TRUE(append_log_line(entry(static_cast<char>('a' + t), i)));
    });
  }
  for (auto& thread : threads) thread.join();
  int status = 0;
  ::waitpid(child, &status, 0);

  std::istringstream lines(test::slurp(home.data_dir() / "launcher.log"));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    // A whole line holds at least the tag and 3000 tag characters, and its tail must contain
    // nothing but the tag.
    ASSERT_GE(line.size(), 3001u);
    const char tag = line[0];
    ASSERT_EQ(line.find_first_not_of(tag, line.size() - 3000), std::string::npos) << "entry split: " << line.substr(0, 40);
  }
  // Eight threads of 300 here and 2400 from the child make 4800 lines, so a lost or merged entry
  // changes the count.
  EXPECT_EQ(count, 2 * kThreads * kPerThread);
}

}  // namespace
}  // namespace razoriv
