#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace razoriv {

// The names an archive's central directory gives its entries, read with
// minizip, which hands out each stored name whole (bytes and length, NULs
// included) with its extra field. Nothing is read at an offset of our own
// reckoning.
//
// libarchive takes an entry's name from its local header, stops at the
// first NUL, and replaces it by the UTF-8 name of an Info-ZIP Unicode Path
// extra field (0x7075, as Info-ZIP's zip on Windows writes beside a code
// page 437 name) when that field's CRC-32 is the one of the name as it
// stands so far. Each central record gets the same treatment here, so a
// name libarchive hands out can be looked up: it is written only when a
// central record leads to exactly that name and no record whose name holds
// a NUL leads to it.
class CentralNames {
 public:
  // nullopt when the central directory cannot be read.
  static std::optional<CentralNames> read(std::span<const unsigned char> archive);

  // The name `handed` (a name as libarchive hands it) stands for, as a
  // central record leads to it: `handed` itself, or `handed` without the
  // "/" that libarchive adds to an entry whose attributes say folder, which
  // is then a file. nullopt when no record leads to it, or one whose name
  // holds a NUL does.
  std::optional<std::string_view> stored_form(std::string_view handed) const;

  // The sum of the entries' sizes once unpacked, as the central directory
  // declares them (at most the largest number this type holds).
  std::uint64_t unpacked_size() const { return unpacked_size_; }

 private:
  bool is_listed_without_nul(std::string_view name) const;
  void note(const std::string& name, bool holds_nul);

  struct Seen {
    bool listed = false;
    bool holds_nul = false;
  };
  std::unordered_map<std::string, Seen> seen_;
  std::uint64_t unpacked_size_ = 0;
};

}  // namespace razoriv
