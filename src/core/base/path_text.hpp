#pragma once

#include <filesystem>
#include <string>

namespace razoriv {

// A path as UTF-8 text for command lines, log lines and messages; bytes
// that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace razoriv
