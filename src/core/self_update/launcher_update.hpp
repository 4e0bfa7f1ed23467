#pragma once

#include "app/context.hpp"
#include "self_update/launcher_update_info.hpp"

namespace razoriv {

// Whether a newer launcher for Linux is published, with its installer
// address when that address is acceptable. Answers a LauncherUpdateInfo.
[[nodiscard]] Result<ordered_json> check_launcher_updates(Context& context);

// Downloads, verifies and starts the installer the check found, then ends
// the whole process with status 0; it only ever returns a failure.
[[nodiscard]] Result<ordered_json> download_launcher_update(Context& context, const LauncherUpdateInfo& update_info);

}  // namespace razoriv
