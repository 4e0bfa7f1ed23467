#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

#include "base/result.hpp"

namespace razoriv {

// A regular file read through a read-only mapping of all of it: its pages
// come straight from the page cache, where a file just written still is,
// instead of being copied into fresh memory first. The file must not be
// shortened while it is mapped (reading past its new end would stop the
// process), so only files this process wrote and still owns are mapped.
class MappedFile {
 public:
  // Opens `path` as open_regular_file does and maps it; fails with that
  // text or the system's.
  [[nodiscard]] static Result<MappedFile> open(const std::filesystem::path& path);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  [[nodiscard]] std::span<const unsigned char> bytes() const { return {data_, size_}; }

 private:
  MappedFile(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  const unsigned char* data_ = nullptr;  // null for an empty file, which cannot be mapped
  std::size_t size_ = 0;
};

}  // namespace razoriv
