#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace razoriv {

// "launcher_applied_version.txt" in the game directory names the last
// launcher version whose installer was started, so the running (still old)
// launcher does not offer the same update again.

// The marker's content, trimmed; none when it is missing or not text.
std::optional<std::string> read_applied_version();

// Stores the version trimmed, without a line end. Best effort: a marker that
// cannot be written only means the update may be offered once more.
void write_applied_version(std::string_view version);

}  // namespace razoriv
