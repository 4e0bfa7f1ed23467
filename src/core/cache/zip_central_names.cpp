#include "cache/zip_central_names.hpp"

#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/utf8_text.hpp"

namespace razoriv {
namespace {

struct MemoryStream {
  std::span<const unsigned char> bytes;
  std::size_t position = 0;
};

voidpf memory_open(voidpf opaque, const void*, int) { return opaque; }

uLong memory_read(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* s = static_cast<MemoryStream*>(stream);
  const std::size_t left = s->position < s->bytes.size() ? s->bytes.size() - s->position : 0;
  const std::size_t n = std::min<std::size_t>(size, left);
  std::memcpy(buffer, s->bytes.data() + s->position, n);
  s->position += n;
  return static_cast<uLong>(n);
}

uLong memory_write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T memory_tell(voidpf, voidpf stream) { return static_cast<MemoryStream*>(stream)->position; }

// minizip moves back by passing a negative offset cast to unsigned, as
// fseeko would take it.
long memory_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<MemoryStream*>(stream);
  const auto size = static_cast<std::int64_t>(s->bytes.size());
  std::int64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = static_cast<std::int64_t>(s->position);
  if (origin == ZLIB_FILEFUNC_SEEK_END) base = size;
  const auto step = static_cast<std::int64_t>(offset);
  if (step > size - base || step < -base) return -1;
  s->position = static_cast<std::size_t>(base + step);
  return 0;
}

int memory_close(voidpf, voidpf) { return 0; }
int memory_error(voidpf, voidpf) { return 0; }

constexpr std::uint16_t kUnicodePath = 0x7075;

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t crc_of(std::string_view text) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// The name as libarchive hands it out: the stored one up to its first NUL,
// then, field by field in their order, the UTF-8 name of each Unicode Path
// field whose CRC-32 is that of the name so far (up to its first NUL in
// turn). The field's version byte is not looked at, nor the UTF-8 flag.
// `holds_nul`: the name was cut at a NUL on the way.
struct HandedName {
  std::string name;
  bool holds_nul = false;
};

HandedName name_handed_out(std::string_view stored, std::span<const unsigned char> extra) {
  HandedName handed;
  const auto cut = [&](std::string_view name) {
    const auto nul = name.find('\0');
    handed.name = std::string(name.substr(0, nul));
    handed.holds_nul = handed.holds_nul || nul != std::string_view::npos;
  };
  cut(stored);
  std::size_t at = 0;
  while (at + 4 <= extra.size()) {
    const std::uint16_t tag = le16(extra.data() + at);
    const std::size_t size = le16(extra.data() + at + 2);
    at += 4;
    if (size > extra.size() - at) break;
    const auto data = extra.subspan(at, size);
    at += size;
    if (tag != kUnicodePath || data.size() < 5) continue;
    if (le32(data.data() + 1) != crc_of(handed.name)) continue;
    cut(std::string_view(reinterpret_cast<const char*>(data.data() + 5), data.size() - 5));
  }
  return handed;
}

// libarchive takes a backslash for a folder mark when a name has no "/":
// such a name that reads as UTF-8 is handed out with each one made "/".
// Other names keep their bytes as they are.
std::string with_reader_slashes(std::string name) {
  if (name.find('\\') != std::string::npos && name.find('/') == std::string::npos && is_well_formed_utf8(name)) {
    std::ranges::replace(name, '\\', '/');
  }
  return name;
}

}  // namespace

std::optional<CentralNames> CentralNames::read(std::span<const unsigned char> archive) {
  MemoryStream stream{archive};
  zlib_filefunc64_def io{&memory_open, &memory_read, &memory_write, &memory_tell,
                         &memory_seek, &memory_close, &memory_error, &stream};
  std::unique_ptr<void, int (*)(unzFile)> zip(unzOpen2_64("cache.zip", &io), &unzClose);
  if (!zip) return std::nullopt;
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) return std::nullopt;
  CentralNames names;
  if (global.number_entry == 0) return names;
  // A stored name and an extra field are at most 65,535 bytes each.
  std::vector<char> name(1 << 16);
  std::vector<unsigned char> extra(1 << 16);
  int status = unzGoToFirstFile(zip.get());
  for (; status == UNZ_OK; status = unzGoToNextFile(zip.get())) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip.get(), &info, name.data(), name.size(), extra.data(), extra.size(), nullptr,
                                0) != UNZ_OK) {
      return std::nullopt;
    }
    const std::string_view stored(name.data(), std::min<std::size_t>(info.size_filename, name.size()));
    const auto handed =
        name_handed_out(stored, std::span(extra.data(), std::min<std::size_t>(info.size_file_extra, extra.size())));
    // The name as stored stays listed too: a local header without the
    // field, or with another CRC-32, leads libarchive to it. A stored name
    // holding a NUL makes whatever it leads to count as holding one.
    const bool stored_holds_nul = stored.find('\0') != std::string_view::npos;
    names.note(with_reader_slashes(std::string(stored.substr(0, stored.find('\0')))), stored_holds_nul);
    names.note(with_reader_slashes(handed.name), handed.holds_nul);
    const std::uint64_t size = info.uncompressed_size;
    names.unpacked_size_ = size > UINT64_MAX - names.unpacked_size_ ? UINT64_MAX : names.unpacked_size_ + size;
  }
  if (status != UNZ_END_OF_LIST_OF_FILE) return std::nullopt;
  return names;
}

void CentralNames::note(const std::string& name, bool holds_nul) {
  auto& seen = seen_[name];
  (holds_nul ? seen.holds_nul : seen.listed) = true;
}

std::optional<std::string_view> CentralNames::stored_form(std::string_view handed) const {
  if (is_listed_without_nul(handed)) return handed;
  if (handed.ends_with('/') && is_listed_without_nul(handed.substr(0, handed.size() - 1))) {
    return handed.substr(0, handed.size() - 1);
  }
  return std::nullopt;
}

bool CentralNames::is_listed_without_nul(std::string_view name) const {
  const auto found = seen_.find(std::string(name));
  return found != seen_.end() && found->second.listed && !found->second.holds_nul;
}

}  // namespace razoriv
