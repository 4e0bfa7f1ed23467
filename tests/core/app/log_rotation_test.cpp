/*
 * Tests rotate_launcher_log_at_start and keep_previous_client_log on real files. LogSet writes a
 * launcher.log of a chosen size that starts with "newest", plus four set-aside logs with text of
 * their own, so each check can tell which file went where. Rotation happens only past
 * kLauncherLogLimit: it moves each set-aside log up by one and drops the oldest. A rotation that
 * fails must leave every file as it was and record why in the log.
 */
#include "app/log_rotation.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "app/launcher_log.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;

// launcher.log and its set-aside logs, each with a text of its own.
struct LogSet {
  fs::path dir;
  // Set from dir during aggregate initialisation, which works because dir is declared first.
  fs::path log = dir / "launcher.log";
  // aside(2) is the log path with ".2" appended, that is launcher.log.2.
  fs::path aside(int n) const { return fs::path(log.string() + "." + std::to_string(n)); }
  void write(std::uintmax_t log_size) const {
    fs::create_directories(dir);
    std::string big(log_size, 'x');
    // The first six bytes become "newest", so the text can be recognised after it is moved.
    big.replace(0, 6, "newest");
    test::spit(log, big);
    for (int n = 1; n <= 4; ++n) test::spit(aside(n), "aside " + std::to_string(n) + "\n");
  }
};

struct RotationCase {
  const char* name;
  std::uintmax_t size;
  bool rotated;
};
// Lets gtest print a case by its name.
void PrintTo(const RotationCase& c, std::ostream* os) { *os << c.name; }

class LauncherLogAtStart : public ::testing::TestWithParam<RotationCase> {};

TEST_P(LauncherLogAtStart, IsSetAsidePastTheLimitKeepingFourWhole) {
  test::TempHome home;
  const LogSet set{home.data_dir()};
  set.write(GetParam().size);
  rotate_launcher_log_at_start();
  if (!GetParam().rotated) {
    EXPECT_EQ(fs::file_size(set.log), GetParam().size);
    EXPECT_EQ(test::slurp(set.aside(1)), "aside 1\n");
    return;
  }
  EXPECT_FALSE(fs::exists(set.log));
  // After rotation the old log is launcher.log.1 at its exact size, the old .1 to .3 are now .2 to
  // .4, and no .5 exists, so the old .4 is dropped.
  EXPECT_EQ(fs::file_size(set.aside(1)), GetParam().size);
  EXPECT_EQ(test::slurp(set.aside(1)).substr(0, 6), "newest");
  EXPECT_EQ(test::slurp(set.aside(2)), "aside 1\n");
  EXPECT_EQ(test::slurp(set.aside(3)), "aside 2\n");
  EXPECT_EQ(test::slurp(set.aside(4)), "aside 3\n");
  EXPECT_FALSE(fs::exists(set.aside(5)));
  // The run goes on in a new file.
  ASSERT_TRUE(append_log_line("after"));
  EXPECT_EQ(test::slurp(set.log), "after\n");
}

// A log exactly at kLauncherLogLimit stays; one byte more gets it set aside.
INSTANTIATE_TEST_SUITE_P(Table, LauncherLogAtStart,
                         ::testing::Values(RotationCase{"small", 100, false},
                                           RotationCase{"at_the_limit", kLauncherLogLimit, false},
                                           RotationCase{"past_the_limit", kLauncherLogLimit + 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LauncherLogAtStart, WithoutALogDoesNothing) {
  test::TempHome home;
  rotate_launcher_log_at_start();
  EXPECT_FALSE(fs::exists(home.data_dir() / "launcher.log"));
  EXPECT_FALSE(fs::exists(home.data_dir() / "launcher.log.1"));
}

// A folder the launcher may not rename in: the log stays whole where it is,
// grows on, and says why it was not set aside.
TEST(LauncherLogAtStart, AFailedRotationIsLoggedAndChangesNothing) {
  test::TempHome home;
  const LogSet set{home.data_dir()};
  set.write(kLauncherLogLimit + 1);
  ::chmod(set.log.c_str(), 0666);
  for (const fs::path& above : {home.dir.path(), home.dir.path() / ".local", home.dir.path() / ".local/share"}) {
    ::chmod(above.c_str(), 0755);
  }
  ::chmod(set.dir.c_str(), 0555);
  const std::string problem = test::run_unprivileged([&]() -> std::string {
    rotate_launcher_log_at_start();
    return "";
  });
  ::chmod(set.dir.c_str(), 0755);
  EXPECT_EQ(problem, "");
  const std::string log = test::slurp(set.log);
  ASSERT_EQ(log.substr(0, 6), "newest");
  EXPECT_NE(log.find("Launcher log rotation failed: cannot remove "), std::string::npos)
      << log.substr(log.size() - 200);
  EXPECT_NE(log.find("Permission denied (os error 13)\n"), std::string::npos);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(test::slurp(set.aside(n)), "aside " + std::to_string(n) + "\n");
}

TEST(ClientLaunchLog, ThePreviousRunIsKeptAsDotOne) {
  test::TempDir dir;
  const fs::path log = dir.path() / "client-launch.log";
  keep_previous_client_log(log);  // the first run: nothing to keep
  EXPECT_FALSE(fs::exists(dir.path() / "client-launch.log.1"));
  test::spit(log, "run one\n");
  keep_previous_client_log(log);
  EXPECT_EQ(test::slurp(dir.path() / "client-launch.log.1"), "run one\n");
  test::spit(log, "run two\n");
  keep_previous_client_log(log);
  EXPECT_EQ(test::slurp(dir.path() / "client-launch.log.1"), "run two\n");
  // Each call moves the log to .1 rather than copying it, and only the one previous run survives.
  EXPECT_FALSE(fs::exists(log));
}

}  // namespace
}  // namespace razoriv
