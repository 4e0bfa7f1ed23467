#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace razoriv {

// The system's message with its number, e.g. "Permission denied (os error 13)".
std::string os_error_text(int error_number);

// Writes every byte, going on after short writes and interruptions: at
// `offset` when one is given, else at the descriptor's own position. Fails
// with os_error_text.
[[nodiscard]] Result<> write_all(int fd, std::string_view bytes, std::optional<off_t> offset = std::nullopt);
[[nodiscard]] inline Result<> write_all(int fd, std::span<const unsigned char> bytes) {
  return write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The whole file; fails with os_error_text.
[[nodiscard]] Result<std::string> read_whole_file(const std::filesystem::path& path);

// Writes a sibling temporary file and renames it over `path`, so a reader or
// a crash mid-write never leaves half a file behind; temporary files an
// earlier writer of `path` left when it was killed are removed first (see
// temp_sibling.hpp). New files get 0666 before the umask; failures carry
// os_error_text.
[[nodiscard]] Result<> replace_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace razoriv
