/*
 * Rotates numbered copies of log files. shift_numbered_files removes file.kept, moves each lower
 * number up by one, then moves the live file to file.1, and stops at the first failed rename. At
 * start the launcher log rotates only when it is larger than the limit; the client log keeps one
 * previous copy. Failures are appended to the launcher log rather than returned.
 */
#include "app/log_rotation.hpp"

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "app/launcher_log.hpp"
#include "app/paths.hpp"
#include "base/file_io.hpp"
#include "base/path_text.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;

fs::path numbered(const fs::path& file, int n) { return fs::path(file.string() + "." + std::to_string(n)); }

// A missing `from` is not a failure: there is nothing to move.
Result<> move_file(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0 || errno == ENOENT) return {};
  // errno is saved before the message is built, since building the strings may change it.
  const int error = errno;
  return fail("cannot rename " + path_text(from) + " to " + path_text(to) + ": " + os_error_text(error));
}

}  // namespace

Result<> shift_numbered_files(const fs::path& file, int kept) {
  // The oldest goes first, so no rename ever lands on a file still wanted.
  if (std::remove(numbered(file, kept).c_str()) != 0 && errno != ENOENT) {
    const int error = errno;
    return fail("cannot remove " + path_text(numbered(file, kept)) + ": " + os_error_text(error));
  }
  // With kept = 3: file.3 is removed, file.2 becomes file.3, file.1 becomes file.2, then file
  // becomes file.1.
  for (int n = kept - 1; n >= 1; --n) {
    if (auto moved = move_file(numbered(file, n), numbered(file, n + 1)); !moved) return moved;
  }
  return move_file(file, numbered(file, 1));
}

void rotate_launcher_log_at_start() {
  const fs::path log = launcher_data_dir() / "launcher.log";
  std::error_code error;
  const std::uintmax_t size = fs::file_size(log, error);
  if (error || size <= kLauncherLogLimit) return;
  if (auto shifted = shift_numbered_files(log, kLauncherLogsKept); !shifted) {
    (void)append_log_line("Launcher log rotation failed: " + shifted.error());
  }
}

void keep_previous_client_log(const fs::path& log_path) {
  if (auto moved = move_file(log_path, numbered(log_path, 1)); !moved) {
    (void)append_log_line("Keeping the previous client-launch.log failed: " + moved.error());
  }
}

}  // namespace razoriv
