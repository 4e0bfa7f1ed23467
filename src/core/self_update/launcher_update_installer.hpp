#pragma once

#include <filesystem>
#include <span>

#include "base/sha256.hpp"
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace razoriv {

// "msi", "dmg", "AppImage", "deb", else "exe", from the address in any case.
std::string installer_extension(std::string_view url);


// Same length and equal apart from ASCII letter case; nothing is trimmed, so
// a published digest with a stray space never matches.
bool digests_match(std::string_view expected, std::string_view actual);

// TMPDIR, or /tmp when it is unset or empty, followed by the update folder.
std::filesystem::path installer_folder();

// Writes the installer as "ZazivevAdizeroz-{version}.{extension}" in the
// update folder. The folder sits in a directory every user can write to, so
// it is made private, an existing one is used only when it is a real
// directory of ours, and the file is written through the folder's descriptor
// without following links. Fails with the command's own messages.
[[nodiscard]] Result<std::filesystem::path> save_installer(std::string_view version, std::string_view extension,
                                             std::span<const unsigned char> bytes);

// Hands the installer to "xdg-open" found through PATH, else starts the file
// itself. Only the start is checked; the child is never waited for.
[[nodiscard]] Result<> start_installer(const std::filesystem::path& installer);

}  // namespace razoriv
