#include "self_update/launcher_update_marker.hpp"

#include "app/paths.hpp"
#include "base/file_io.hpp"
#include "base/text_trim.hpp"
#include "base/utf8_text.hpp"

namespace razoriv {
namespace {

constexpr std::string_view kMarkerName = "launcher_applied_version.txt";
// A version is a few characters; a larger file reads as no version.
constexpr std::uint64_t kMostMarkerBytes = std::uint64_t{1} << 20;

}  // namespace

std::optional<std::string> read_applied_version() {
  auto text = read_whole_file(game_file_path(kMarkerName), kMostMarkerBytes);
  if (!text || !is_well_formed_utf8(*text)) return std::nullopt;
  return std::string(trim_white_space(*text));
}

void write_applied_version(std::string_view version) {
  (void)replace_file_atomically(game_file_path(kMarkerName), trim_white_space(version));
}

}  // namespace razoriv
