#include "cache/cache_version_text.hpp"

#include "base/file_io.hpp"
#include "base/text_trim.hpp"
#include "base/utf8_text.hpp"

namespace razoriv {

std::string read_cache_version(const std::filesystem::path& game_dir) {
  // A version is a few characters; a larger file reads as no version.
  constexpr std::uint64_t kMostVersionTextBytes = std::uint64_t{1} << 20;
  auto text = read_whole_file(game_dir / "cache_version.txt", kMostVersionTextBytes);
  if (!text || !is_well_formed_utf8(*text)) return {};
  return std::string(trim_white_space(*text));
}

}  // namespace razoriv
