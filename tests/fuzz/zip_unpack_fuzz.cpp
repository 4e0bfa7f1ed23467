// Cache archives as any server may send them, unpacked from memory into a
// scratch folder of this process. Whatever the bytes, the unpacking writes
// or refuses; it never writes beside its destination, never makes a link,
// leaves no file beside another, and when it fails, it leaves no version
// text.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/temp_sibling.hpp"
#include "cache/zip_unpack.hpp"
#include "fuzz_check.hpp"

using namespace razoriv;
namespace fs = std::filesystem;

namespace {

// <temp>/razoriv-unpack-fuzz-XXXXXX/game: the folder around the destination
// holds nothing else, so anything written beside it is seen. Removed when
// the process ends normally; a crash leaves it for the crash's inspection.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "razoriv-unpack-fuzz-XXXXXX").string();
    fuzz::require(::mkdtemp(pattern.data()) != nullptr, "a scratch folder can be made");
    around_ = pattern;
    destination_ = around_ / "game";
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(around_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const fs::path& around() const { return around_; }
  const fs::path& destination() const { return destination_; }

 private:
  fs::path around_;
  fs::path destination_;
};

Scratch& scratch() {
  static Scratch instance;
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Scratch& s = scratch();
  fs::create_directory(s.destination());
  const bool unpacked = unpack_zip(std::span(data, size), s.destination()).has_value();

  for (const auto& beside : fs::directory_iterator(s.around())) {
    fuzz::require(beside.path() == s.destination(), "nothing is written beside the destination");
  }
  for (const auto& entry : fs::recursive_directory_iterator(s.destination())) {
    fuzz::require(!entry.is_symlink(), "unpacking makes no links");
    fuzz::require(!is_temp_sibling_name(entry.path().filename().string(), ".razoriv-unpack"),
                  "no file is left beside another");
  }
  fuzz::require(unpacked || !fs::is_regular_file(fs::symlink_status(s.destination() / "cache_version.txt")),
                "a failed unpacking leaves no version text");
  fs::remove_all(s.destination());
  return 0;
}
