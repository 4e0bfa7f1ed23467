// The savers that the tests kill part-way through a save.
//
// usage: save_in_turn COMMAND ARGS_JSON ARGS_JSON
//
// It forks savers, so that a trial does not pay for loading the program
// again, and keeps the next one prepared: forked, with its own session with
// the secret store open, waiting. For every line read from its input, "1"
// or "2" and then a mode, the prepared saver prints "ready PID" and saves
// the two documents in turn, starting with the one named (the one the file
// does not hold yet), printing "saved" after each, until it is killed. Then
// this prints "gone PID" and reads the next line; it ends at the end of its
// input.
//
// The mode places a kill without hoping for it: "b" stops the first save
// just before it renames its temporary file over the stored one, "a" just
// after, each printing "paused" and waiting there to be killed; "-" (or no
// mode) saves freely.
//
// This process never opens a session with the store itself: one opened
// before a fork is of no use in the child.

#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "commands/command_dispatch.hpp"
#include "user_data/libsecret_store.hpp"

using namespace razoriv;

namespace {

void say(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) ::_exit(4);
}

// Where the saver stops, and the stored file's name it stops for.
char pause_mode = '-';
std::string stored_name;

[[noreturn]] void wait_to_be_killed() {
  say("paused");
  for (;;) ::pause();
}

}  // namespace

// Every rename the saving code makes comes through here (the executable's
// own definition wins over the C library's), so the saver can stop at the
// one moment that decides which file a reader finds.
extern "C" int rename(const char* from, const char* to) noexcept {
  const std::string_view target(to);
  const bool watched = pause_mode != '-' && target.size() > stored_name.size() &&
                       target.ends_with("/" + stored_name);
  if (watched && pause_mode == 'b') wait_to_be_killed();
  const int result = ::renameat(AT_FDCWD, from, AT_FDCWD, to);
  if (watched && pause_mode == 'a' && result == 0) wait_to_be_killed();
  return result;
}

namespace {

[[noreturn]] void prepare_and_save(const std::string& command, const json& first, const json& second, int go) {
  std::unique_ptr<SecretStore> secrets;
  if (command == "save_characters") {
    secrets = make_libsecret_store();
    // It asks for an item nobody has: listing items would race with the
    // saver at work, which removes items.
    if (auto found = secrets->find_password("no-such-character"); !found) {
      std::cerr << "no secret store: " << found.error() << "\n";
      ::_exit(3);
    }
  }
  Context context{.settings = build_settings(), .secrets = secrets.get()};
  char order[2] = {};
  if (::read(go, order, 2) != 2) ::_exit(0);
  const char start = order[0];
  pause_mode = order[1];
  stored_name = command == "save_characters" ? "characters.json" : "config.json";
  say("ready " + std::to_string(::getpid()));
  for (bool turn = start == '2';; turn = !turn) {
    auto saved = dispatch_here(command, turn ? second : first, context);
    if (!saved) {
      std::cerr << saved.error() << "\n";
      ::_exit(1);
    }
    say("saved");
  }
}

struct Saver {
  pid_t pid = -1;
  int go = -1;  // one byte starts it
};

Saver prepare(const std::string& command, const json& first, const json& second) {
  int go[2];
  if (::pipe(go) != 0) ::_exit(5);
  const pid_t pid = ::fork();
  if (pid < 0) ::_exit(5);
  if (pid == 0) {
    ::close(go[1]);
    prepare_and_save(command, first, second, go[0]);
  }
  ::close(go[0]);
  return {pid, go[1]};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: save_in_turn COMMAND ARGS_JSON ARGS_JSON\n";
    return 2;
  }
  const std::string command = argv[1];
  auto first = parse_strict(argv[2]);
  auto second = parse_strict(argv[3]);
  if (!first || !second) {
    std::cerr << "arguments are not JSON\n";
    return 2;
  }
  Saver prepared = prepare(command, *first, *second);
  for (std::string line; std::getline(std::cin, line);) {
    const Saver saver = prepared;
    const char order[2] = {line.starts_with('2') ? '2' : '1', line.size() > 1 ? line[1] : '-'};
    if (::write(saver.go, order, 2) != 2) return 5;
    prepared = prepare(command, *first, *second);
    ::waitpid(saver.pid, nullptr, 0);
    ::close(saver.go);
    say("gone " + std::to_string(saver.pid));
  }
  // Its go pipe closed, the prepared saver ends without saving.
  ::close(prepared.go);
  ::waitpid(prepared.pid, nullptr, 0);
  return 0;
}
