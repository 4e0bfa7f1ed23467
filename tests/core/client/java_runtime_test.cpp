/*
 * Tests the lookup that searches fixed base directories around an executable directory for a
 * bundled Java runtime and falls back to "java". The parameterised table writes stub launchers
 * into <root>/app/bin and checks both the returned path and the one stderr line printed. Other
 * tests cover symlinks and directories, the execute bits added to the runtime, a run as an
 * unprivileged user, and a full launch through a copy of the CLI binary. Every call captures
 * stderr, either to compare it or just to keep it out of the test output.
 */
#include "client/java_runtime.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "fake_java.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;

// The launcher sits in <root>/app/bin, so "D/.." is <root>/app.
struct LayoutCase {
  const char* name;
  // Each path is written as a small shell script, so these cases only check which existing path
  // wins, not whether it runs.
  std::vector<const char*> javas;  // relative to D; ".." allowed
  const char* expected;            // relative to D, or nullptr for "java"
};

class JavaLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(JavaLayouts, FindsTheFirstCandidateInOrder) {
  const auto& c = GetParam();
  test::TempDir root;
  const fs::path d = root.path() / "app" / "bin";
  fs::create_directories(d);
  // Paths with ".." are passed through unchanged, so the files land outside D but are still named
  // relative to it.
  for (const char* java : c.javas) test::spit(d / java, "#!/bin/sh\n");

  testing::internal::CaptureStderr();
  const std::string found = find_java_executable_in(d);
  const std::string err = testing::internal::GetCapturedStderr();

  if (c.expected) {
    const std::string expected = (d / c.expected).string();
    EXPECT_EQ(found, expected);
    // The printed and returned path keeps the ".." segments unresolved, which the package_layout
    // case relies on.
    EXPECT_EQ(err, "Found bundled JRE at: " + expected + "\n");
  } else {
    EXPECT_EQ(found, "java");
    EXPECT_EQ(err, "No bundled JRE found, will use system Java\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, JavaLayouts,
    ::testing::Values(
        LayoutCase{"nothing_anywhere", {}, nullptr},
        LayoutCase{"second_base_first_candidate", {"resources/jre/bin/java"}, "resources/jre/bin/java"},
        LayoutCase{"base_order_beats_candidate_order",
                   {"resources/jre/bin/java", "jre/linux/bin/java"},
                   "jre/linux/bin/java"},
        LayoutCase{"package_layout_keeps_dotdot",
                   {"../lib/razoriv-launcher/resources/jre/bin/java"},
                   "../lib/razoriv-launcher/resources/jre/bin/java"},
        LayoutCase{"last_of_all_24",
                   {"../lib/razoriv-launcher/resources/resources/jre/linux/Contents/Home/bin/java"},
                   "../lib/razoriv-launcher/resources/resources/jre/linux/Contents/Home/bin/java"},
        LayoutCase{"nested_resources_of_third_base",
                   {"../resources/resources/jre/linux/bin/java", "../lib/razoriv-launcher/resources/jre/bin/java"},
                   "../resources/resources/jre/linux/bin/java"},
        LayoutCase{"mac_style_home", {"jre/linux/Contents/Home/bin/java"}, "jre/linux/Contents/Home/bin/java"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JavaRuntime, LinksAreFollowedAndADirectoryCounts) {
  test::TempDir root;
  const fs::path d = root.path();
  // A dangling link at candidate 1 is skipped; a directory at candidate 2 is taken.
  fs::create_directories(d / "jre/bin");
  fs::create_symlink(d / "nowhere", d / "jre/bin/java");
  fs::create_directories(d / "jre/linux/bin/java");
  testing::internal::CaptureStderr();
  EXPECT_EQ(find_java_executable_in(d), (d / "jre/linux/bin/java").string());
  testing::internal::GetCapturedStderr();

  // The directory is empty, so a plain remove works; then candidate 1 becomes a link to a real
  // file.
  fs::remove(d / "jre/linux/bin/java");
  test::spit(d / "real-java", "");
  fs::remove(d / "jre/bin/java");
  fs::create_symlink(d / "real-java", d / "jre/bin/java");
  testing::internal::CaptureStderr();
  // The link path itself is returned, not the file it points to.
  EXPECT_EQ(find_java_executable_in(d), (d / "jre/bin/java").string());
  testing::internal::GetCapturedStderr();
}

TEST(JavaRuntime, ExecuteBitsAddedOnlyWhenNoneIsSet) {
  struct Case {
    mode_t before;
    mode_t after;
  };
  // 0755 is ORed in only when no execute bit is set: 0644 and 0600 become 0755, 0620 becomes
  // 0620|0755 = 0775, while 0700 and 0610 already have one and stay as they are.
  for (auto c : {Case{0644, 0755}, Case{0600, 0755}, Case{0620, 0775}, Case{0700, 0700}, Case{0610, 0610}}) {
    SCOPED_TRACE(testing::Message() << std::oct << c.before);
    test::TempDir root;
    const fs::path java = root.path() / "jre/bin/java";
    test::spit(java, "");
    ASSERT_EQ(::chmod(java.c_str(), c.before), 0);
    testing::internal::CaptureStderr();
    find_java_executable_in(root.path());
    testing::internal::GetCapturedStderr();
    struct stat st {};
    ASSERT_EQ(::stat(java.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after);
  }
}

// Stands in for a read-only file system: a user who does not own the file
// cannot change its mode, and the runtime is still used.
TEST(JavaRuntime, RefusedPermissionChangeStillUsesTheRuntime) {
  test::TempDir root;
  const fs::path java = root.path() / "jre/bin/java";
  test::spit(java, "");
  // The directories are opened to 0755 so the unprivileged run can reach the file; the file is
  // left at 0644, without execute bits.
  for (auto dir : {root.path(), root.path() / "jre", root.path() / "jre/bin"}) ::chmod(dir.c_str(), 0755);
  ::chmod(java.c_str(), 0644);
  // The child reports any problem as a string, and an empty string means the bundled path was
  // returned even though its mode could not be changed.
  const std::string problem = test::run_unprivileged([&]() -> std::string {
    const std::string found = find_java_executable_in(root.path());
    return found == java.string() ? "" : "found " + found;
  });
  EXPECT_EQ(problem, "");
  struct stat st {};
  ASSERT_EQ(::stat(java.c_str(), &st), 0);
  // The unchanged mode is only asserted when the test runs as root, since only then does the
  // unprivileged run lack ownership of the file.
  if (::getuid() == 0) {
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
}

// The real executable path, through a copy of razoriv-cli with a runtime
// beside it: the launch starts that runtime, not the one on PATH.
TEST(JavaRuntime, RealExecutableDirectoryThroughTheCli) {
  test::TempHome home;
  test::TempDir tree;
  fs::create_directories(tree.path() / "bin");
  // RAZORIV_CLI names the built CLI binary; the copy makes bin the real executable directory, with
  // resources/jre beside it.
  fs::copy_file(RAZORIV_CLI, tree.path() / "bin" / "razoriv-cli");
  fs::permissions(tree.path() / "bin" / "razoriv-cli", fs::perms(0755));
  const fs::path bundled = tree.path() / "resources/jre/bin/java";
  test::write_fake_java(bundled);
  // Nothing on PATH: only the bundled runtime can start.
  test::TempDir records;
  test::TempDir empty_path;
  test::ScopedEnv env;
  // PATH points at an empty directory, so a launch that fell back to "java" would fail; the fake
  // runtime writes its records into FAKE_JAVA_DIR.
  env.set("FAKE_JAVA_DIR", records.path().string()).set("PATH", empty_path.path().string());
  // The explicit length of 4 keeps exactly the four header bytes before "rest".
  test::spit(home.data_dir() / "client.jar", std::string("PK\x03\x04", 4) + "rest");

  const std::string command = "'" + (tree.path() / "bin/razoriv-cli").string() +
                              R"(' launch_client '{"username":"Big Zed","password":"pw"}' >')" +
                              (tree.path() / "out").string() + "' 2>'" + (tree.path() / "err").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << test::slurp(tree.path() / "err");
  // The command prints its JSON result on stdout; a successful launch prints null.
  EXPECT_EQ(test::slurp(tree.path() / "out"), "null\n");

  // The path is printed without resolving "bin/..", so the expected text keeps it.
  const std::string shown = (tree.path() / "bin/../resources/jre/bin/java").string();
  EXPECT_NE(test::slurp(tree.path() / "err").find("Found bundled JRE at: " + shown + "\n"), std::string::npos);
  // The run record appears some time after the CLI has returned, so it is polled for rather than
  // checked at once.
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(records.path() / "run-Big Zed.args"); }));
  const std::string log = test::slurp(home.data_dir() / "launcher.log");
  EXPECT_EQ(log, "Launching client for user 'Big Zed' with 14 args (java=" + shown +
                     ", log=" + (home.data_dir() / "client-launch.log").string() + ")\n");
}

}  // namespace
}  // namespace razoriv
