#include "client/client_launch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "fake_java.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

using test::options_then;

struct CommandLineCase {
  const char* name;
  const char* username;
  const char* password;
  ProgramCredentials mode;
  Args expected_after_options;
};

class ClientCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(ClientCommandLine, OnlyTheUserNameDecides) {
  const auto& c = GetParam();
  EXPECT_EQ(client_arguments("/d/client.jar", c.username, c.password, c.mode), options_then(c.expected_after_options));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClientCommandLine,
    ::testing::Values(
        CommandLineCase{"no_user_with_password", "", "secret", ProgramCredentials::with_username,
                        {"-jar", "/d/client.jar"}},
        CommandLineCase{"user_with_empty_password", "Zed", "", ProgramCredentials::with_username,
                        {"-Dlauncher.username=Zed", "-Dlauncher.password=", "-jar", "/d/client.jar", "-username:Zed",
                         "-password:"}},
        CommandLineCase{"spaces_stay_in_one_argument", "Big Zed", "p w'\"$x", ProgramCredentials::with_username,
                        {"-Dlauncher.username=Big Zed", "-Dlauncher.password=p w'\"$x", "-jar", "/d/client.jar",
                         "-username:Big Zed", "-password:p w'\"$x"}},
        CommandLineCase{"quick_play_no_user", "", "pw2", ProgramCredentials::always,
                        {"-jar", "/d/client.jar", "-username:", "-password:pw2"}},
        CommandLineCase{"quick_play_user", "Ann", "pw1", ProgramCredentials::always,
                        {"-Dlauncher.username=Ann", "-Dlauncher.password=pw1", "-jar", "/d/client.jar",
                         "-username:Ann", "-password:pw1"}}),
    [](const auto& info) { return std::string(info.param.name); });

const std::string kValidJar = std::string("PK\x03\x04", 4) + "client";

class LaunchClient : public ::testing::Test {
 protected:
  void put_jar(const std::string& content = kValidJar) { test::spit(jar(), content); }
  fs::path jar() const { return home.data_dir() / "client.jar"; }
  std::string launcher_log() const { return test::slurp(home.data_dir() / "launcher.log"); }
  Result<ordered_json> launch(const std::string& user, const std::string& password) {
    // The discovery line on stderr is not this test's business.
    testing::internal::CaptureStderr();
    auto result = launch_client(context, user, password);
    testing::internal::GetCapturedStderr();
    return result;
  }

  test::TempHome home;
  test::FakeJava java;
  Context context{.settings = build_settings()};
};

TEST_F(LaunchClient, MissingThenCorruptArchive) {
  auto missing = launch("Zed", "pw");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Client JAR not found. Click Play to download the client first.");

  put_jar("PK\x03");
  auto corrupt = launch("Zed", "pw");
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error(), "Client JAR is corrupt (likely a failed download). Click Play to re-download the client.");
  EXPECT_FALSE(fs::exists(jar()));

  auto again = launch("Zed", "pw");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Client JAR not found. Click Play to download the client first.");
  EXPECT_FALSE(fs::exists(home.data_dir() / "launcher.log"));
}

TEST_F(LaunchClient, StartsJavaWithFourteenArgumentsInTheDataDirectory) {
  put_jar();
  auto result = launch("Big Zed", "pw");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, nullptr);

  auto run = java.wait_for_run("Big Zed");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->args, options_then({"-Dlauncher.username=Big Zed", "-Dlauncher.password=pw", "-jar", jar().string(),
                                     "-username:Big Zed", "-password:pw"}));
  EXPECT_EQ(run->cwd, home.data_dir().string());
  EXPECT_EQ(launcher_log(), "Launching client for user 'Big Zed' with 14 args (java=java, log=" +
                                (home.data_dir() / "client-launch.log").string() + ")\n");
}

TEST_F(LaunchClient, NoUserNameGivesTenArguments) {
  put_jar();
  ASSERT_TRUE(launch("", "secret"));
  auto run = java.wait_for_run("");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->args, options_then({"-jar", jar().string()}));
  EXPECT_NE(launcher_log().find("Launching client for user '' with 10 args (java=java, "), std::string::npos);
  EXPECT_EQ(launcher_log().find("secret"), std::string::npos);
}

TEST_F(LaunchClient, NoJavaAnywhere) {
  put_jar();
  test::TempDir empty;
  test::ScopedEnv env;
  env.set("PATH", empty.path().string());
  auto result = launch("Zed", "pw");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to launch client with java: No such file or directory (os error 2)");
}

std::string stderr_pattern(std::size_t size) {
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; out.size() < size; ++i) out += "line " + std::to_string(i) + " of the client's stderr\n";
  out.resize(size);
  return out;
}

TEST_F(LaunchClient, SeveralMegabytesOfStderrArriveWholeAndStdoutNeverBlocks) {
  put_jar();
  const std::size_t size = 6 * 1024 * 1024 + 123;
  test::spit(java.dir() / "expected-stderr", stderr_pattern(size));
  // A left-over log from an earlier launch is emptied, not appended to.
  test::spit(home.data_dir() / "client-launch.log", "old run\n");
  java.plan("Noisy", "head -c 20000000 /dev/zero\ncat \"$FAKE_JAVA_DIR/expected-stderr\" >&2\n");
  ASSERT_TRUE(launch("Noisy", "pw"));

  const fs::path log = home.data_dir() / "client-launch.log";
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(log) && fs::file_size(log) >= size; }))
      << (fs::exists(log) ? fs::file_size(log) : 0);
  // The copier may still be closing; the content is complete once the size is.
  EXPECT_TRUE(test::slurp(log) == stderr_pattern(size));
}

TEST_F(LaunchClient, StderrIsDrainedEvenWhenTheLogCannotBeCreated) {
  put_jar();
  fs::create_directories(home.data_dir() / "client-launch.log");
  java.plan("Blocked", "head -c 3000000 /dev/zero >&2\ntouch \"$FAKE_JAVA_DIR/finished\"\n");
  ASSERT_TRUE(launch("Blocked", "pw"));
  EXPECT_TRUE(test::wait_until([&] { return fs::exists(java.dir() / "finished"); }));
}

// Four clients at once, each with its own fate; only the one that failed
// with an error code inside the two seconds is noted.
TEST_F(LaunchClient, EarlyExitWatcherNotesOnlyAnErrorExitWithinTwoSeconds) {
  put_jar();
  struct Fate {
    const char* user;
    const char* plan;
  };
  const Fate fates[] = {
      {"fails-fast", "sleep 0.5; exit 1"},
      {"fails-late", "sleep 3; exit 2"},
      {"ends-cleanly", "sleep 0.5; exit 0"},
      {"killed", "sleep 0.5; kill -KILL $$"},
  };
  for (const auto& fate : fates) {
    java.plan(fate.user, fate.plan);
    ASSERT_TRUE(launch(fate.user, "pw"));
  }
  const auto started = std::chrono::steady_clock::now();
  for (const auto& fate : fates) ASSERT_TRUE(java.wait_for_run(fate.user));
  std::this_thread::sleep_until(started + std::chrono::milliseconds(3600));

  std::istringstream lines(launcher_log());
  std::vector<std::string> early;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Client process")) early.push_back(line);
  }
  EXPECT_EQ(early, std::vector<std::string>{"Client process exited early with code 1 \u2014 see client-launch.log"});
}

// The page learns of a client that died at start: one event per client that
// ended inside the watcher's two seconds, naming how it ended.
TEST_F(LaunchClient, EarlyEndTellsThePageHowTheClientEnded) {
  put_jar();
  struct Recorded {
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> events;
  };
  // Shared with the detached watchers, which may outlive this test.
  auto recorded = std::make_shared<Recorded>();
  context.emit = [recorded](std::string_view event, const ordered_json& payload) {
    // Only the early verdict here; the end of every client is the next test's.
    if (event != "client-exited") return;
    std::lock_guard g(recorded->lock);
    recorded->events.emplace_back(std::string(event), payload.dump());
  };
  auto history = [&] {
    std::lock_guard g(recorded->lock);
    return recorded->events;
  };

  // Each of these has ended, or is sure to be running, whenever its watcher
  // looks; the last one launched is the last to be looked at.
  java.plan("keeps-running",
            "i=0; while [ -d \"$FAKE_JAVA_DIR\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; exit 0");
  java.plan("ends-cleanly", "exit 0");
  java.plan("killed", "kill -KILL $$");
  java.plan("fails", "echo 'Unrecognized option: -Xmx2G' >&2; exit 3");
  for (const char* user : {"keeps-running", "ends-cleanly", "killed", "fails"}) ASSERT_TRUE(launch(user, "pw"));

  ASSERT_TRUE(test::wait_until([&] { return history().size() >= 2; }, std::chrono::seconds(30)))
      << history().size();
  auto seen = history();
  std::ranges::sort(seen);
  const std::vector<std::pair<std::string, std::string>> expected = {{"client-exited", R"({"signal":9})"},
                                                                     {"client-exited", R"({"status":3})"}};
  EXPECT_EQ(seen, expected);
  // The launcher log names the error exit only, as before.
  EXPECT_NE(launcher_log().find("Client process exited early with code 3 \u2014 see client-launch.log\n"),
            std::string::npos);
  EXPECT_EQ(launcher_log().find("code 0"), std::string::npos);
}

// The page shows the game as running until the client it started ends,
// however long that takes: the watcher tells it then, whatever the exit,
// once per client ("client-exited" for a failure at start, "client-ended"
// for every other end).
TEST_F(LaunchClient, TheEndOfEveryClientReachesThePageWhenItComes) {
  put_jar();
  struct Recorded {
    std::mutex lock;
    std::vector<std::string> ends;  // payloads of either event
    int ended_events = 0;
  };
  auto recorded = std::make_shared<Recorded>();
  context.emit = [recorded](std::string_view event, const ordered_json& payload) {
    if (event != "client-ended" && event != "client-exited") return;
    std::lock_guard g(recorded->lock);
    recorded->ends.push_back(payload.dump());
    if (event == "client-ended") ++recorded->ended_events;
  };
  auto ends = [&] {
    std::lock_guard g(recorded->lock);
    auto seen = recorded->ends;
    std::ranges::sort(seen);
    return seen;
  };

  // The first three run until the test lets them go (or their folder is
  // gone), well past the two seconds of the first look; the last one ends
  // cleanly at once.
  const std::string wait =
      "i=0; while [ ! -f \"$FAKE_JAVA_DIR/go\" ] && [ -d \"$FAKE_JAVA_DIR\" ] && [ $i -lt 600 ]; do sleep 0.1; "
      "i=$((i+1)); done; ";
  java.plan("plays-then-quits", wait + "exit 0");
  java.plan("plays-then-crashes", wait + "exit 4");
  java.plan("plays-then-is-killed", wait + "kill -KILL $$");
  java.plan("quits-at-once", "exit 0");
  for (const char* user : {"plays-then-quits", "plays-then-crashes", "plays-then-is-killed", "quits-at-once"}) {
    ASSERT_TRUE(launch(user, "pw"));
    ASSERT_TRUE(java.wait_for_run(user));
  }
  ASSERT_TRUE(test::wait_until([&] { return ends().size() >= 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(ends(), std::vector<std::string>{R"({"status":0})"}) << "only the client that quit at once";

  test::spit(java.dir() / "go", "");
  ASSERT_TRUE(test::wait_until([&] { return ends().size() >= 4; }, std::chrono::seconds(30))) << ends().size();
  EXPECT_EQ(ends(), (std::vector<std::string>{R"({"signal":9})", R"({"status":0})", R"({"status":0})",
                                              R"({"status":4})"}));
  // The clean exits are never taken for a failure at start.
  std::lock_guard g(recorded->lock);
  EXPECT_GE(recorded->ended_events, 2);
}

}  // namespace
}  // namespace razoriv
