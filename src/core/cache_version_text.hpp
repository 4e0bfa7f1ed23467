#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace razoriv {

// The `charset` parameter of a Content-Type header value, unquoted; empty
// when the header names none.
std::string charset_of(std::string_view content_type);

// A response body as UTF-8 text: decoded with the charset its Content-Type
// names (UTF-8 when none is named, or when the name is unknown), every
// invalid byte sequence replaced by U+FFFD.
std::string decode_body_text(std::string_view body, std::string_view content_type);

// The installed cache version: "cache_version.txt" in `game_dir` as UTF-8,
// white space trimmed; empty when the file is missing or not UTF-8 text.
std::string read_cache_version(const std::filesystem::path& game_dir);

}  // namespace razoriv
