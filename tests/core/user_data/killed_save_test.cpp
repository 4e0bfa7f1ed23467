// A save killed a few hundred times over: the stored file is always the
// document before or the one after, never a mix, and what a killed save
// left beside it is gone once the next save is through. A third of the
// kills land just before the rename that replaces the file and a third
// just after it, where the saver waits to be killed, so both outcomes are
// seen however fast the machine; the rest land at random moments, wherever
// the save happens to be. The saving child is a program of its own, so the
// characters are saved with the real keyring of the test session.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/command_dispatch.hpp"
#include "keyring_session.hpp"
#include "test_env.hpp"
#include "user_data/characters.hpp"
#include "user_data/launcher_config.hpp"

extern char** environ;

namespace razoriv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTrials = 300;

// Where a saver stops to be killed: nowhere, or just before or just after
// the rename that replaces the stored file.
enum class Pause : char { none = '-', before_rename = 'b', after_rename = 'a' };

// The savers, forked one per trial by tests/support/save_in_turn.cpp.
class Savers {
 public:
  Savers(const std::string& command, const json& first, const json& second) {
    int out[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    std::vector<std::string> words = {RAZORIV_SAVE_IN_TURN, command, first.dump(), second.dump()};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, RAZORIV_SAVE_IN_TURN, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    out_ = out[0];
    in_ = in[1];
  }
  ~Savers() {
    if (saver_ > 0) kill();
    ::close(in_);  // the end of its input ends it
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    ::close(out_);
  }
  Savers(const Savers&) = delete;
  Savers& operator=(const Savers&) = delete;

  // Starts a saver with the first document or the second and waits until
  // it is about to save; false if it never got there. With a pause, the
  // saver stops its first save at it (see save_in_turn.cpp).
  bool start(bool second_first, Pause pause = Pause::none) {
    const std::string order = std::string(second_first ? "2" : "1") + static_cast<char>(pause) + "\n";
    if (pid_ <= 0 || ::write(in_, order.data(), order.size()) != static_cast<ssize_t>(order.size())) return false;
    auto line = next_line("ready ");
    saver_ = line ? std::stoi(*line) : -1;
    return saver_ > 0;
  }

  // Until the saver stands at its pause.
  bool wait_paused() { return next_line("paused").has_value(); }

  // Until the saver has `count` more saves behind it.
  bool wait_for_saves(int count) {
    for (int i = 0; i < count; ++i) {
      if (!next_line("saved")) return false;
    }
    return true;
  }

  // Kills the saver and waits until it is gone.
  bool kill() {
    const pid_t saver = std::exchange(saver_, -1);
    ::kill(saver, SIGKILL);
    auto line = next_line("gone ");
    while (line && *line != std::to_string(saver)) line = next_line("gone ");
    return line.has_value();
  }

 private:
  // The rest of the next line that starts with `start`; lines before it
  // are passed over.
  std::optional<std::string> next_line(std::string_view start) {
    const auto until = Clock::now() + std::chrono::seconds(20);
    char buffer[256];
    for (;;) {
      for (auto end = said_.find('\n'); end != std::string::npos; end = said_.find('\n')) {
        std::string line = said_.substr(0, end);
        said_.erase(0, end + 1);
        if (line.starts_with(start)) return line.substr(start.size());
      }
      if (Clock::now() > until) return std::nullopt;
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      said_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  pid_t saver_ = -1;
  int out_ = -1;
  int in_ = -1;
  std::string said_;
};

json plain(const ordered_json& value) { return json::parse(value.dump()); }

Character character(std::string id, std::string username, std::string password, bool quick_launch) {
  return {std::move(id), std::move(username), std::move(password), quick_launch, "2025-11-06T11:34:32.123Z"};
}

json characters_args(const std::vector<Character>& list) {
  json characters = json::array();
  for (const auto& c : list) characters.push_back(plain(to_json_value(c)));
  return {{"characters", characters}};
}

struct KilledSaveCase {
  const char* name;
  const char* command;
  const char* file;  // in the settings directory
  json first_args;
  json second_args;
  std::string first_text;  // the file each leaves
  std::string second_text;
  bool needs_store;
};
void PrintTo(const KilledSaveCase& c, std::ostream* os) { *os << c.name; }

// Every save puts one password in the store and then replaces the file; the
// other character's password could not be read when the page loaded (""),
// so the store keeps what it has for it. A save that changes more items
// only spends longer in the store, before the file is touched.
const std::vector<Character> kFirstList = {character("1700000000001", "storm", "first-secret", true),
                                           character("1700000000002", "ember", "", false)};
const std::vector<Character> kSecondList = {character("1700000000002", "ember", "", true),
                                            character("1700000000001", "storm", "first-secret", false)};
const Config kFirstConfig{.closeOnLaunch = true, .autoUpdate = true, .closeDelay = 10};
const Config kSecondConfig{.closeOnLaunch = false, .autoUpdate = true, .closeDelay = 200};

const KilledSaveCase kCases[] = {
    {"config", "save_config", "config.json", {{"config", plain(to_json_value(kFirstConfig))}},
     {{"config", plain(to_json_value(kSecondConfig))}}, to_pretty_text(to_json_value(kFirstConfig)),
     to_pretty_text(to_json_value(kSecondConfig)), false},
    {"characters", "save_characters", "characters.json", characters_args(kFirstList), characters_args(kSecondList),
     characters_file_text(kFirstList), characters_file_text(kSecondList), true},
};

std::set<std::string> entries_beside(const fs::path& file) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    if (entry.path().filename() != file.filename()) names.insert(entry.path().filename().string());
  }
  return names;
}

class KilledSave : public ::testing::TestWithParam<KilledSaveCase> {};

TEST_P(KilledSave, LeavesTheOldOrTheNewFileAndTheNextSaveClearsWhatItLeft) {
  const auto& c = GetParam();
  std::optional<test::KeyringLock> keyring_lock;
  std::unique_ptr<SecretStore> store;
  if (c.needs_store) {
    // The keyring is one for the session; this keeps other tests' saves out.
    keyring_lock.emplace();
    store = make_libsecret_store();
    if (auto ids = store->stored_ids(); !ids) GTEST_SKIP() << "no secret service reachable (" << ids.error() << ")";
  }
  test::TempHome home;
  const fs::path file = home.settings_dir() / c.file;
  test::spit(file, c.first_text);

  Savers savers(c.command, c.first_args, c.second_args);
  // How long one save takes here: the random kills spread over the first
  // save of each saver (the one that changes the file) and a little beyond.
  // Where they land is left to chance; the paused kills are what puts some
  // on each side of the rename.
  std::chrono::duration<double> per_save{};
  {
    ASSERT_TRUE(savers.start(true));
    const auto started = Clock::now();
    ASSERT_TRUE(savers.wait_for_saves(20));
    per_save = (Clock::now() - started) / 20;
    ASSERT_TRUE(savers.kill());
  }
  test::spit(file, c.first_text);
  for (const auto& name : entries_beside(file)) fs::remove(file.parent_path() / name);

  std::mt19937 random(std::random_device{}());
  std::uniform_real_distribution<double> moment(0.0, 1.5 * per_save.count());
  std::vector<std::string> torn;
  std::vector<std::string> misplaced;  // paused kills with the other outcome
  int kept = 0;     // kills that came before the save's rename
  int replaced = 0;  // and after it
  std::set<std::string> left_beside;  // by the kills, over all trials
  std::string text = c.first_text;
  const auto started = Clock::now();
  for (int trial = 0; trial < kTrials; ++trial) {
    const Pause pause = trial % 3 == 0 ? Pause::before_rename : trial % 3 == 1 ? Pause::after_rename : Pause::none;
    ASSERT_TRUE(savers.start(text == c.first_text, pause)) << "trial " << trial;
    if (pause == Pause::none) {
      std::this_thread::sleep_for(std::chrono::duration<double>(moment(random)));
    } else {
      ASSERT_TRUE(savers.wait_paused()) << "trial " << trial << ": the saver never reached the rename";
    }
    ASSERT_TRUE(savers.kill()) << "trial " << trial;
    const std::string before = std::exchange(text, test::slurp(file));
    if (text != c.first_text && text != c.second_text) {
      if (torn.size() < 3) torn.push_back("trial " + std::to_string(trial) + ":\n" + text);
    } else {
      ++(text == before ? kept : replaced);
      if (pause != Pause::none && (text == before) != (pause == Pause::before_rename)) {
        misplaced.push_back("trial " + std::to_string(trial));
      }
    }
    for (const auto& name : entries_beside(file)) left_beside.insert(name);
  }
  const std::chrono::duration<double> took = Clock::now() - started;
  EXPECT_TRUE(torn.empty()) << torn.front();
  // Killed before the rename the old file stays; after it, the new one.
  EXPECT_TRUE(misplaced.empty()) << misplaced.size() << " paused kills with the other outcome, first "
                                 << misplaced.front();
  EXPECT_GE(kept, kTrials / 3);
  EXPECT_GE(replaced, kTrials / 3);

  const std::set<std::string> still_there = entries_beside(file);
  Context context{.settings = build_settings(), .secrets = store.get()};
  auto saved = dispatch_here(c.command, c.second_args, context);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(test::slurp(file), c.second_text);
  EXPECT_EQ(entries_beside(file), std::set<std::string>{}) << still_there.size() << " left before this save";
  if (store) (void)dispatch_here(c.command, characters_args({}), context);

  RecordProperty("trials", kTrials);
  RecordProperty("seconds", std::to_string(took.count()));
  RecordProperty("one_save_ms", std::to_string(per_save.count() * 1000));
  RecordProperty("kills_before_the_rename", kept);
  RecordProperty("kills_after_the_rename", replaced);
  RecordProperty("files_left_beside_by_kills", static_cast<int>(left_beside.size()));
}

INSTANTIATE_TEST_SUITE_P(Table, KilledSave, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace razoriv
