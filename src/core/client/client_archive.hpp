#pragma once

#include <filesystem>

namespace razoriv {

// Whether a file looks like the client archive: it can be opened and its
// first four bytes carry a ZIP signature. Catches the truncated or HTML
// "client.jar" a broken download leaves, without reading the archive.
bool is_valid_client_archive(const std::filesystem::path& path);

}  // namespace razoriv
