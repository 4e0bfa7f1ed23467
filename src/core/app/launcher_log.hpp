#pragma once

#include <string_view>

#include "base/result.hpp"

namespace razoriv {

// Appends the message and a line feed to "launcher.log" in one write on an
// O_APPEND descriptor, so entries from threads and other launcher processes
// never interleave. Nothing stays open between calls.
[[nodiscard]] Result<> append_log_line(std::string_view message);

}  // namespace razoriv
