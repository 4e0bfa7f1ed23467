#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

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

// The whole of a regular file of at most `most_bytes`. Nothing else is
// waited for: the file is opened without blocking and judged by what the
// opened descriptor is, so a named pipe (which would wait for a writer), a
// device (/dev/zero never ends) or a socket fails at once with what it is,
// a directory with the system's "Is a directory", and a longer file
// without being read past `most_bytes`. Other failures carry os_error_text.
[[nodiscard]] Result<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t most_bytes);

// Opens `path` for reading the way read_whole_file does and hands back the
// descriptor (blocking again) when it is a regular file; fails as
// read_whole_file does for anything else.
[[nodiscard]] Result<UniqueFd> open_regular_file(const std::filesystem::path& path);

// Opens `path` for appending, creating it (0666 before the umask) when
// missing, with the same rule: a named pipe (which would wait for a
// reader), a device or a directory is refused at once with what it is.
[[nodiscard]] Result<UniqueFd> open_regular_file_to_append(const std::filesystem::path& path);

// The bytes an ordinary user may still write on the file system that
// holds `path`; nothing when the system does not say.
std::optional<std::uint64_t> free_space(const std::filesystem::path& path);

// "1 MiB", "8 MiB", or a count of bytes where it is no whole mebibyte.
std::string size_text(std::uint64_t bytes);

// Writes a sibling temporary file and renames it over `path`, so a reader or
// a crash mid-write never leaves half a file behind; temporary files an
// earlier writer of `path` left when it was killed are removed first (see
// temp_sibling.hpp). New files get 0666 before the umask; failures carry
// os_error_text.
[[nodiscard]] Result<> replace_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace razoriv
