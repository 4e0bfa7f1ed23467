/*
 * Gives a filesystem path as UTF-8 text, with invalid bytes replaced.
 */
#include "base/path_text.hpp"

#include "base/utf8_text.hpp"

namespace razoriv {

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace razoriv
