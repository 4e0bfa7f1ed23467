#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "forked_run.hpp"

namespace razoriv::test {

// A throw-away directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "razoriv-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) environment variables for one scope.
class ScopedEnv {
 public:
  ScopedEnv& set(const std::string& name, std::optional<std::string> value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
    return *this;
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// HOME in a temporary directory and no XDG overrides: the usual layout,
// somewhere harmless.
struct TempHome {
  TempDir dir;
  ScopedEnv env;
  TempHome() {
    env.set("HOME", dir.path().string()).set("XDG_CONFIG_HOME", std::nullopt).set("XDG_DATA_HOME", std::nullopt);
  }
  std::filesystem::path settings_dir() const { return dir.path() / ".config/ZazivevAdizeroz"; }
  std::filesystem::path data_dir() const { return dir.path() / ".local/share/ZazivevAdizeroz"; }
  std::filesystem::path game_dir() const { return dir.path() / ".dovavedo2"; }
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Permission tests mean nothing to root, so as root the check runs in a
// child process switched to an unprivileged uid. `check` returns an empty
// string on success, else what went wrong.
inline std::string run_unprivileged(const std::function<std::string()>& check) {
  if (::getuid() != 0) return check();
  const auto run = run_forked(
      [&] { return (::setgid(65534) == 0 && ::setuid(65534) == 0) ? check() : std::string("cannot drop privileges"); },
      std::chrono::seconds(60));
  if (!run.ended) return "child did not finish";
  if (run.exit_status != 0) return "child crashed";
  return run.reply;
}

}  // namespace razoriv::test
