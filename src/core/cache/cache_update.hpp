#pragma once

#include "app/context.hpp"

namespace razoriv {

// Compares the version text the site publishes with "cache_version.txt" in
// the game directory: {updateAvailable, currentVersion, latestVersion}.
[[nodiscard]] Result<ordered_json> check_cache_updates(Context& context);

// Downloads the cache archive, keeps it as "cache.zip" in the game directory
// while unpacking it there, and deletes it afterwards, whether or not every
// entry could be written. The version text is the last entry to go in.
[[nodiscard]] Result<ordered_json> download_cache(Context& context);

}  // namespace razoriv
