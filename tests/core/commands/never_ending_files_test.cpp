// What the launcher reads from its folders, or from --settings, can be
// something that never ends: a named pipe waits for a writer, /dev/zero
// never runs dry, a sparse file claims gigabytes it takes no disk for. Each
// ends the command at once with what it is, and costs no memory. The same
// for the log the launcher appends to.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "cli_run.hpp"
#include "commands/command_dispatch.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Far beyond what any of these commands takes; only a hang reaches it.
constexpr auto kDeadline = 30s;
// What the process may map for its data meanwhile: a reader that grows
// without end fails here instead of taking the machine's memory.
constexpr rlim_t kDataLimit = rlim_t{2} << 30;
constexpr std::uint64_t kSparseSize = std::uint64_t{3} << 30;

enum class Kind { named_pipe, dev_zero, sparse };

// Puts a file of `kind` at `path`; a sparse one starts with `head`.
void make(const fs::path& path, Kind kind, const std::string& head = {}) {
  fs::create_directories(path.parent_path());
  switch (kind) {
    case Kind::named_pipe: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case Kind::dev_zero: fs::create_symlink("/dev/zero", path); break;
    case Kind::sparse: {
      test::spit(path, head);
      ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kSparseSize)), 0);
      break;
    }
  }
}

struct SettingsCase {
  const char* name;
  Kind kind;
  std::string message;
};
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class SettingsThatNeverEnd : public ::testing::TestWithParam<SettingsCase> {};

// Both programs read --settings alike; razoriv-cli shows it.
TEST_P(SettingsThatNeverEnd, AreRefusedAtOnce) {
  test::TempDir dir;
  const fs::path settings = dir.path() / "settings.json";
  make(settings, GetParam().kind);
  const auto run =
      test::run_cli({"get_launcher_version"}, {.settings = settings, .deadline = kDeadline, .data_limit = kDataLimit});
  ASSERT_TRUE(run.exited) << "killed or still running at the deadline; " << run.err;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "\"" + GetParam().message + "\"\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsThatNeverEnd,
    ::testing::Values(SettingsCase{"named_pipe", Kind::named_pipe,
                                   "Failed to read settings file: not a regular file but a named pipe"},
                      SettingsCase{"dev_zero", Kind::dev_zero,
                                   "Failed to read settings file: not a regular file but a character device"},
                      SettingsCase{"sparse_3_gib", Kind::sparse,
                                   "Failed to read settings file: larger than 1 MiB (3221225472 bytes)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct StoredCase {
  const char* name;
  const char* file;  // in the settings folder (S/), the launcher data folder (D/)
  Kind kind;
  const char* command;
  std::string reply;  // the reply's JSON, or "error: " and the failure
  const char* args = "{}";
};
void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }

const std::string kDefaults = R"({"closeOnLaunch":false,"autoUpdate":true,"closeDelay":5})";
const std::string kCorrupt =
    "error: Client JAR is corrupt (likely a failed download). Click Play to re-download the client.";

class StoredFilesThatNeverEnd : public ::testing::TestWithParam<StoredCase> {};

// A stored file reads as its command reads a bad one: the defaults, an
// empty list, no client.
TEST_P(StoredFilesThatNeverEnd, ReadAsUnreadableAtOnce) {
  const auto& c = GetParam();
  test::TempHome home;
  const std::string file = c.file;
  const fs::path folder = file.starts_with("S/") ? home.settings_dir() : home.data_dir();
  if (file != "D/client.jar") test::spit(home.data_dir() / "client.jar", std::string("PK\x03\x04", 4) + "client");
  make(folder / file.substr(2), c.kind, std::string("PK\x03\x04", 4));
  Context context{.settings = build_settings()};
  const auto ran = test::run_forked(
      [&]() -> std::string {
        // Under AddressSanitizer its shadow already counts as data, so any
        // limit refuses the next mapping: there the deadline alone guards.
        if (test::kDataLimitApplies) {
          const rlimit limit{kDataLimit, kDataLimit};
          ::setrlimit(RLIMIT_DATA, &limit);
        }
        auto reply = dispatch_here(c.command, json::parse(c.args), context);
        return reply ? reply->dump() : "error: " + reply.error();
      },
      kDeadline);
  ASSERT_TRUE(ran.ended) << c.command << " still running after " << kDeadline.count() << " s";
  EXPECT_EQ(ran.reply, c.reply);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoredFilesThatNeverEnd,
    ::testing::Values(
        StoredCase{"config_named_pipe", "S/config.json", Kind::named_pipe, "get_config", kDefaults},
        StoredCase{"config_dev_zero", "S/config.json", Kind::dev_zero, "get_config", kDefaults},
        StoredCase{"config_sparse", "S/config.json", Kind::sparse, "get_config", kDefaults},
        StoredCase{"characters_named_pipe", "S/characters.json", Kind::named_pipe, "get_characters", "[]"},
        StoredCase{"characters_sparse", "S/characters.json", Kind::sparse, "get_characters", "[]"},
        StoredCase{"manifest_named_pipe", "D/manifest.json", Kind::named_pipe, "get_installed_client",
                   R"({"installed":true,"version":""})"},
        StoredCase{"manifest_dev_zero", "D/manifest.json", Kind::dev_zero, "get_installed_client",
                   R"({"installed":true,"version":""})"},
        StoredCase{"client_named_pipe", "D/client.jar", Kind::named_pipe, "launch_client", kCorrupt,
                   R"({"username": "Ann", "password": "pw"})"},
        StoredCase{"client_dev_zero", "D/client.jar", Kind::dev_zero, "get_installed_client",
                   R"({"installed":false,"version":""})"},
        // The log is only written, but a pipe nobody reads would hold the
        // writer as long.
        StoredCase{"log_named_pipe", "D/launcher.log", Kind::named_pipe, "write_log",
                   "error: Failed to open log file: not a regular file but a named pipe", R"({"message": "x"})"},
        StoredCase{"log_dev_zero", "D/launcher.log", Kind::dev_zero, "write_log",
                   "error: Failed to open log file: not a regular file but a character device", R"({"message": "x"})"},
        // A client may be large: only its first four bytes are read.
        StoredCase{"client_sparse", "D/client.jar", Kind::sparse, "get_installed_client",
                   R"({"installed":true,"version":""})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace razoriv
