// razoriv-cli: runs one launcher command from a terminal, for support and
// for tests. Events go to stderr as JSON lines, the result to stdout.

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "base/inherited_signals.hpp"
#include "commands/command_dispatch.hpp"
#include "user_data/libsecret_store.hpp"

using namespace razoriv;

namespace {

int usage() {
  std::cerr << "usage: razoriv-cli [--settings FILE] COMMAND ['ARGS_JSON']\n";
  return 2;
}

int print_failure(const std::string& error) {
  std::cout << json(error).dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any library or thread: programs a command starts get back the
  // signal state this tool was started with.
  record_inherited_signals();
  int i = 1;
  auto secrets = make_libsecret_store();
  Context context{.settings = build_settings(), .secrets = secrets.get()};

  if (i < argc && std::string(argv[i]) == "--settings") {
    if (i + 1 >= argc) return usage();
    auto settings = read_settings_file(context.settings, argv[i + 1]);
    if (!settings) return print_failure(settings.error());
    context.settings = std::move(*settings);
    i += 2;
  }
  if (i >= argc || argc - i > 2) return usage();

  const std::string name = argv[i];
  json args = json::object();
  if (i + 1 < argc) {
    auto parsed = parse_strict(argv[i + 1]);
    if (!parsed) return print_failure("Failed to parse arguments: " + parsed.error());
    args = std::move(*parsed);
  }

  std::mutex stderr_lock;
  context.emit = [&](std::string_view event, const ordered_json& payload) {
    ordered_json line = {{"event", event}, {"payload", payload}};
    // One write per event: standard error is unbuffered, and a download
    // emits tens of thousands of them.
    std::string text = line.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    text.push_back('\n');
    std::lock_guard lock(stderr_lock);
    std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
  };

  auto result = dispatch_here(name, args, context);
  if (!result) return print_failure(result.error());
  std::cout << result->dump(-1, ' ', false, ordered_json::error_handler_t::replace) << '\n';
  return 0;
}
