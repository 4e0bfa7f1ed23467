/*
 * Tests launch_quick_play, which starts one client process per credentials entry, one after
 * another, using the client archive in the data directory. The fixture provides a temporary home
 * and a fake Java whose runs are recorded by username, and run() hides the launcher's stderr. The
 * tests cover the order of checks, the pause between launches, the arguments and working directory
 * of each process, stopping at the first launch that fails, and argument checking through command
 * dispatch.
 */
#include "client/quick_play.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "commands/command_dispatch.hpp"
#include "fake_java.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

using test::options_then;

class QuickPlay : public ::testing::Test {
 protected:
  fs::path jar() const { return home.data_dir() / "client.jar"; }
  std::string launcher_log() const { return test::slurp(home.data_dir() / "launcher.log"); }
  // stderr is captured and thrown away so launch messages do not clutter the test output; the
  // result is returned as it is.
  Result<ordered_json> run(const std::vector<QuickPlayCredentials>& entries) {
    testing::internal::CaptureStderr();
    auto result = launch_quick_play(context, entries);
    testing::internal::GetCapturedStderr();
    return result;
  }

  test::TempHome home;
  test::FakeJava java;
  Context context{.settings = build_settings()};
};

// A missing archive is reported even for an empty list, so the archive check comes before the list
// check.
TEST_F(QuickPlay, ArchiveIsCheckedBeforeTheList) {
  struct Case {
    bool jar_present;
    std::vector<QuickPlayCredentials> entries;
    const char* error;
  };
  const Case cases[] = {
      {false, {}, "Client JAR not found"},
      {false, {{"Ann", "pw"}}, "Client JAR not found"},
      {true, {}, "No characters provided for Quick Play"},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    // The archive is removed before each case so a file from an earlier case cannot satisfy a case
    // that expects none.
    fs::remove(jar(), ignored);
    if (c.jar_present) test::spit(jar(), "PK\x03\x04");
    auto result = run(c.entries);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
}

// A damaged archive is handed over as it is: Quick Play does not judge it.
TEST_F(QuickPlay, TwoEntriesHalfASecondApart) {
  test::spit(jar(), "bad");
  const auto before = Clock::now();
  auto result = run({{"Ann", "pw1"}, {"", "pw2"}});
  const auto took = Clock::now() - before;
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, nullptr);
  // Two entries mean one pause of about half a second between launches; the upper bound allows for
  // slow process starts without allowing a second pause.
  EXPECT_GE(took, std::chrono::milliseconds(500));
  EXPECT_LT(took, std::chrono::milliseconds(1500));

  auto first = java.wait_for_run("Ann");
  auto second = java.wait_for_run("");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->args, options_then({"-Dlauncher.username=Ann", "-Dlauncher.password=pw1", "-jar", jar().string(),
                                       "-username:Ann", "-password:pw1"}));
  // With an empty username no -D launcher properties are passed, while -username: and -password:
  // still are.
  EXPECT_EQ(second->args, options_then({"-jar", jar().string(), "-username:", "-password:pw2"}));
  EXPECT_EQ(first->cwd, home.data_dir().string());
  // The start times are compared with 450 ms rather than 500 to allow for scheduling jitter
  // between the two processes.
  EXPECT_GE(second->started_ns - first->started_ns, 450'000'000);
  EXPECT_EQ(launcher_log(),
            "Quick Play launching client 1 for user 'Ann'\n"
            "Quick Play launching client 2 for user ''\n");
  // The archive keeps its content and no client-launch.log is made, so Quick Play neither repairs
  // the archive nor writes a launch log.
  EXPECT_EQ(test::slurp(jar()), "bad");
  EXPECT_FALSE(fs::exists(home.data_dir() / "client-launch.log"));
}

TEST_F(QuickPlay, OneEntryStartsWithoutPause) {
  test::spit(jar(), "PK\x03\x04");
  const auto before = Clock::now();
  ASSERT_TRUE(run({{"Solo", "pw"}}));
  // A single entry must not wait at all; 400 ms stays below the half-second pause.
  EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(400));
  EXPECT_TRUE(java.wait_for_run("Solo"));
}

TEST_F(QuickPlay, StopsAtTheFirstClientThatCannotStart) {
  test::spit(jar(), "PK\x03\x04");
  // The first client takes the only Java away, so the second cannot start.
  test::ScopedEnv env;
  env.set("PATH", (java.dir() / "bin").string());
  // The script planned for Ann deletes the only java on PATH, so Bob's spawn fails with the OS
  // error and Cy is never tried.
  java.plan("Ann", "rm -f \"$FAKE_JAVA_DIR/bin/java\"\n");
  auto result = run({{"Ann", "pw1"}, {"Bob", "pw2"}, {"Cy", "pw3"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to launch client 2 for Bob with java: No such file or directory (os error 2)");
  EXPECT_TRUE(java.wait_for_run("Ann"));
  // The log has Bob's line but not Cy's: the line is written before the spawn is tried, and the
  // loop ends at the first failure.
  EXPECT_EQ(launcher_log(),
            "Quick Play launching client 1 for user 'Ann'\n"
            "Quick Play launching client 2 for user 'Bob'\n");
}

TEST_F(QuickPlay, NoJavaFailsTheFirstEntry) {
  test::spit(jar(), "PK\x03\x04");
  test::TempDir empty;
  test::ScopedEnv env;
  env.set("PATH", empty.path().string());
  auto result = run({{"Ann", "pw1"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to launch client 1 for Ann with java: No such file or directory (os error 2)");
}

TEST_F(QuickPlay, CredentialsMustHaveBothFields) {
  // The dispatcher checks each credentials element, so an element without password is rejected
  // before launch_quick_play runs.
  auto result = dispatch_here("launch_quick_play", json::parse(R"({"credentials": [{"username": "Ann"}]})"), context);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "invalid args `credentials` for command `launch_quick_play`: element 0: missing field `password`");
}

}  // namespace
}  // namespace razoriv
