#pragma once

// A stand-in for the Java runtime: a shell script that records how it was
// started (arguments, working directory, start time), then runs the plan the
// test gave for its user name, so tests see exactly what a client would.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_env.hpp"

namespace razoriv::test {

inline constexpr const char* kFakeJavaScript = R"(#!/bin/sh
PATH=/usr/bin:/bin
user=
for arg in "$@"; do
  case "$arg" in -username:*) user=${arg#-username:} ;; esac
done
record="$FAKE_JAVA_DIR/run-$user"
pwd > "$record.cwd"
date +%s%N > "$record.started"
printf '%s\0' "$@" > "$record.args.part"
mv "$record.args.part" "$record.args"
if [ -f "$FAKE_JAVA_DIR/plan-$user" ]; then . "$FAKE_JAVA_DIR/plan-$user"; fi
exit 0
)";

inline void write_fake_java(const std::filesystem::path& where) {
  spit(where, kFakeJavaScript);
  std::filesystem::permissions(where, std::filesystem::perms(0755));
}

template <typename Pred>
bool wait_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

struct FakeJavaRun {
  std::vector<std::string> args;
  std::string cwd;
  long long started_ns = 0;
};

// Puts `java` first on PATH (a system Java may sit in /usr/bin).
class FakeJava {
 public:
  FakeJava() {
    write_fake_java(dir_.path() / "bin" / "java");
    env_.set("FAKE_JAVA_DIR", dir_.path().string()).set("PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin");
  }

  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path program() const { return dir_.path() / "bin" / "java"; }

  // Shell code the client for `username` runs after recording itself.
  void plan(const std::string& username, const std::string& code) { spit(dir_.path() / ("plan-" + username), code); }

  std::optional<FakeJavaRun> wait_for_run(const std::string& username) const {
    const auto record = dir_.path() / ("run-" + username);
    auto args_file = std::filesystem::path(record.string() + ".args");
    if (!wait_until([&] { return std::filesystem::exists(args_file); })) return std::nullopt;
    FakeJavaRun run;
    std::string raw = slurp(args_file);
    for (std::size_t start = 0; start < raw.size();) {
      auto end = raw.find('\0', start);
      run.args.push_back(raw.substr(start, end - start));
      start = end + 1;
    }
    run.cwd = slurp(record.string() + ".cwd");
    if (!run.cwd.empty() && run.cwd.back() == '\n') run.cwd.pop_back();
    run.started_ns = std::stoll(slurp(record.string() + ".started"));
    return run;
  }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// The Java options every client command line starts with, then `rest`.
inline std::vector<std::string> options_then(const std::vector<std::string>& rest) {
  std::vector<std::string> all = {"-Xmx2G",
                                  "-Xms512M",
                                  "--add-opens",
                                  "java.base/java.lang=ALL-UNNAMED",
                                  "--add-opens",
                                  "java.base/java.util=ALL-UNNAMED",
                                  "--add-opens",
                                  "java.base/java.lang.reflect=ALL-UNNAMED"};
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

}  // namespace razoriv::test
