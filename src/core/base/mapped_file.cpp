#include "base/mapped_file.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/file_io.hpp"
#include "base/unique_fd.hpp"

namespace razoriv {

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  auto file = open_regular_file(path);
  if (!file) return fail(file.error());
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) return fail(os_error_text(errno));
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size == 0) return MappedFile(nullptr, 0);
  // Every page is mapped in one call rather than one fault at a time: the
  // file is read whole anyway, and faults are what a first install paid
  // for most in the measurements behind this.
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file->get(), 0);
  if (p == MAP_FAILED) return fail(os_error_text(errno));
  // Read once, mostly front to back: the kernel reads ahead further.
  (void)::madvise(p, size, MADV_SEQUENTIAL);
  return MappedFile(static_cast<const unsigned char*>(p), size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    this->~MappedFile();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
}

}  // namespace razoriv
