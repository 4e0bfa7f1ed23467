// What a save removes beside its file before it writes: the temporary files
// an earlier save of the same file left when it was killed, and nothing
// else: not another file's, not a name that only looks alike, not a link,
// not the file of a save still at work in another launcher.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "base/staged_file_writer.hpp"
#include "commands/command_dispatch.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;

// One way of saving a file; the stale-file cases run against each.
struct Writer {
  const char* name;
  const char* file;  // its target's name
  // Replaces the file at `target` with `content`.
  std::function<void(const fs::path& target, const std::string& content)> save;
};
void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

const Writer kWriters[] = {
    {"settings", "config.json",
     [](const fs::path&, const std::string&) {
       // Saves through save_config, ignoring target and content; the test picks the settings
       // folder for config.json. An ASSERT here only leaves the lambda, but still marks the test
       // failed.
       Context context{.settings = build_settings()};
       auto saved = dispatch_here("save_config", json{{"config", {{"closeOnLaunch", true}, {"autoUpdate", true}}}},
                                  context);
       ASSERT_TRUE(saved) << saved.error();
     }},
    // The client archive is written as it downloads, by a writer of its own.
    {"client_archive", "client.jar",
     [](const fs::path& target, const std::string& content) {
       // write, flush, then commit; only commit puts the file at target.
       StagedFileWriter writer(target);
       ASSERT_TRUE(writer.write({reinterpret_cast<const unsigned char*>(content.data()), content.size()}));
       ASSERT_TRUE(writer.flush());
       ASSERT_TRUE(writer.commit());
     }},
};

// What sits at the planted name: a file, a file another process holds locked, a symlink or a
// directory.
enum class Planted { file, held_file, link, directory };

struct StaleCase {
  const char* name;
  Planted what;
  // Builds the planted name from the target's file name, so each case fits either writer.
  std::string (*name_for)(const std::string& file);  // beside the target
  bool removed;
};
void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

// Only the first two rows are removed: the target's name plus ".tmp-" and exactly three runs of
// digits, as a plain file nobody holds. Each other row changes one of those things.
const StaleCase kCases[] = {
    {"left_by_a_killed_save", Planted::file, [](const std::string& f) { return f + ".tmp-4242-0-77"; }, true},
    {"left_by_a_killed_save_long_ago", Planted::file, [](const std::string& f) { return f + ".tmp-1-918-16777215"; },
     true},
    {"another_files_leftover", Planted::file, [](const std::string&) { return std::string("other.json.tmp-4242-0-77"); },
     false},
    {"a_save_at_work_in_another_launcher", Planted::held_file,
     [](const std::string& f) { return f + ".tmp-4242-0-77"; }, false},
    {"a_link_of_that_name", Planted::link, [](const std::string& f) { return f + ".tmp-4242-0-77"; }, false},
    {"a_folder_of_that_name", Planted::directory, [](const std::string& f) { return f + ".tmp-4242-0-77"; }, false},
    // Names a player or another program may well use.
    {"bare_suffix", Planted::file, [](const std::string& f) { return f + ".tmp"; }, false},
    {"words_after_the_suffix", Planted::file, [](const std::string& f) { return f + ".tmp-notes"; }, false},
    {"two_numbers", Planted::file, [](const std::string& f) { return f + ".tmp-4242-0"; }, false},
    {"four_numbers", Planted::file, [](const std::string& f) { return f + ".tmp-4242-0-77-1"; }, false},
    {"an_extension_after", Planted::file, [](const std::string& f) { return f + ".tmp-4242-0-77.txt"; }, false},
    {"a_letter_among_the_digits", Planted::file, [](const std::string& f) { return f + ".tmp-4242-0-7x"; }, false},
    {"an_empty_run", Planted::file, [](const std::string& f) { return f + ".tmp-4242--77"; }, false},
    {"something_before", Planted::file, [](const std::string& f) { return "old " + f + ".tmp-4242-0-77"; }, false},
    {"a_backup", Planted::file, [](const std::string& f) { return f + ".bak-20250101T000000Z"; }, false},
};

// Names directly in the folder, without descending, so a planted directory counts as one entry.
std::set<std::string> entries_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class StaleTempFiles : public ::testing::TestWithParam<std::tuple<Writer, StaleCase>> {};

TEST_P(StaleTempFiles, TheNextSaveRemovesOnlyWhatAKilledSaveOfTheSameFileLeft) {
  const auto& [writer, c] = GetParam();
  test::TempHome home;
  // config.json lives in the settings folder, the client archive in the data folder.
  const fs::path folder = writer.file == std::string_view("config.json") ? home.settings_dir() : home.data_dir();
  const fs::path target = folder / writer.file;
  // The symlink's target sits outside the folder, so following the link would show up as a change
  // to this file.
  const fs::path outside = home.dir.path() / "outside.txt";
  test::spit(target, "the file before");
  test::spit(outside, "a file the link points at");
  const fs::path planted = folder / c.name_for(writer.file);
  int held = -1;
  switch (c.what) {
    case Planted::file:
      test::spit(planted, "half a save");
      break;
    case Planted::held_file:
      test::spit(planted, "half a save");
      // An exclusive flock stands for a save still at work in another launcher; it is held through
      // the save and released only afterwards.
      held = ::open(planted.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(::flock(held, LOCK_EX), 0);
      break;
    case Planted::link:
      fs::create_symlink(outside, planted);
      break;
    case Planted::directory:
      fs::create_directories(planted / "inside");
      break;
  }
  // The target is among these names before and after the save, so the sets are equal only if the
  // save left no file of its own and removed just the expected one.
  const std::set<std::string> before = entries_in(folder);

  writer.save(target, "PK\x03\x04 the file after");
  if (held >= 0) ::close(held);

  std::set<std::string> expected = before;
  if (c.removed) expected.erase(planted.filename().string());
  EXPECT_EQ(entries_in(folder), expected);
  // The save went through: the old content is gone.
  EXPECT_NE(test::slurp(target), "the file before");
  // The link was neither followed nor written through.
  EXPECT_EQ(test::slurp(outside), "a file the link points at");
  if (c.what == Planted::directory) {
    // A directory of that name keeps its contents, not only its name.
    EXPECT_TRUE(fs::is_directory(planted / "inside"));
  }
}

// Every writer meets every case; test names join the writer's name and the case's.
INSTANTIATE_TEST_SUITE_P(Table, StaleTempFiles, ::testing::Combine(::testing::ValuesIn(kWriters), ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace razoriv
