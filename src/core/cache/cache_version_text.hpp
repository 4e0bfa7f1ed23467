#pragma once

#include <filesystem>
#include <string>

namespace razoriv {

// The installed cache version: "cache_version.txt" in `game_dir` as UTF-8,
// white space trimmed; empty when the file is missing or not UTF-8 text.
std::string read_cache_version(const std::filesystem::path& game_dir);

}  // namespace razoriv
