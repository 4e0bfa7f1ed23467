#pragma once

#include <filesystem>

namespace razoriv {

// Whether a file looks like the client archive: it is a regular file that
// can be opened and its first four bytes carry a ZIP signature (a named pipe
// or a device in its place is none, and is not waited for). Catches the truncated or HTML
// "client.jar" a broken download leaves, without reading the archive.
bool is_valid_client_archive(const std::filesystem::path& path);

}  // namespace razoriv
