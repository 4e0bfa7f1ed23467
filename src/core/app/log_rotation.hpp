#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "base/result.hpp"

namespace razoriv {

// "launcher.log" is set aside at start once it is larger than this, so the
// log of years of play never fills a disk.
inline constexpr std::uintmax_t kLauncherLogLimit = 5 * 1024 * 1024;
// Set-aside logs kept: launcher.log.1 (the newest) to launcher.log.4.
inline constexpr int kLauncherLogsKept = 4;

// Renames `file` to `file`.1, the older ones one number up, and drops the
// one beyond `kept`. Only renames: every file stays whole whatever happens
// to the process meanwhile. Missing files are skipped; the first rename that
// fails stops it and says why.
[[nodiscard]] Result<> shift_numbered_files(const std::filesystem::path& file, int kept);

// At the launcher's start: rotates "launcher.log" when it has grown past
// the limit. A rotation that fails is written to the log (which then goes
// on growing) and never stops the launcher.
void rotate_launcher_log_at_start();

// Before a client starts: its previous run's "client-launch.log" becomes
// "client-launch.log.1", replacing the run before.
void keep_previous_client_log(const std::filesystem::path& log_path);

}  // namespace razoriv
