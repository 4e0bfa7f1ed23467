#include "client/java_runtime.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string_view>
#include <system_error>

#include "base/path_text.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;

void say_on_stderr(const std::string& line) {
  std::string text = line + "\n";
  // One write, so the line is not torn by output from other threads.
  [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, text.data(), text.size());
}

// Archives unpacked by hand often lose the execute bits; give them back
// only when none is set, so a runtime someone restricted on purpose stays
// as it is.
void make_executable_if_no_bit_set(const fs::path& java) {
  struct stat st {};
  if (::stat(java.c_str(), &st) != 0) return;
  if ((st.st_mode & 0111) != 0) return;
  (void)::chmod(java.c_str(), (st.st_mode & 07777) | 0755);
}

}  // namespace

std::string find_java_executable_in(const fs::path& launcher_dir) {
  // ".." stays literal: the package layout is reached through the real
  // executable's directory, not through a resolved path.
  const std::array<fs::path, 4> bases = {
      launcher_dir,
      launcher_dir / "resources",
      launcher_dir / ".." / "resources",
      launcher_dir / ".." / "lib" / "razoriv-launcher" / "resources",
  };
  constexpr std::array<std::string_view, 6> candidates = {
      "jre/bin/java",
      "jre/linux/bin/java",
      "resources/jre/bin/java",
      "resources/jre/linux/bin/java",
      "jre/linux/Contents/Home/bin/java",
      "resources/jre/linux/Contents/Home/bin/java",
  };
  for (const auto& base : bases) {
    for (auto candidate : candidates) {
      const fs::path java = base / fs::path(candidate);
      struct stat st {};
      // stat follows links: a dangling link is not a runtime. The type is
      // not examined, so a directory here is taken and fails at the start.
      if (::stat(java.c_str(), &st) != 0) continue;
      make_executable_if_no_bit_set(java);
      const std::string text = path_text(java);
      say_on_stderr("Found bundled JRE at: " + text);
      return text;
    }
  }
  say_on_stderr("No bundled JRE found, will use system Java");
  return "java";
}

std::string find_java_executable() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error || !executable.has_parent_path()) return "java";
  return find_java_executable_in(executable.parent_path());
}

}  // namespace razoriv
