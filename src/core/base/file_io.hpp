#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace razoriv {

// The system's message with its number, e.g. "Permission denied (os error 13)".
std::string os_error_text(int error_number);

// The whole file; fails with os_error_text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Writes a sibling temporary file and renames it over `path`, so a reader or
// a crash mid-write never leaves half a file behind; temporary files an
// earlier writer of `path` left when it was killed are removed first (see
// temp_sibling.hpp). New files get 0666 before the umask; failures carry
// os_error_text.
Result<> replace_file_atomically(const std::filesystem::path& path, std::string_view content);

bool is_valid_utf8(std::string_view text);

}  // namespace razoriv
