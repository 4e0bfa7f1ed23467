#include "zip_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "file_io.hpp"

namespace razoriv {
namespace {

using Failure = std::unexpected<UnpackFailure>;

Failure entry_failure(std::string message) { return Failure(UnpackFailure{false, std::move(message)}); }

std::string reader_error(archive* reader) {
  const char* text = archive_error_string(reader);
  return text ? text : "Unknown archive error";
}

// libarchive hands out names in the thread's locale; in the "C" locale a
// UTF-8 name cannot be converted at all. Unpacking switches only this
// thread to a UTF-8 locale so names come out as the UTF-8 they are stored
// as, whatever the process locale is.
class Utf8NamesOnThisThread {
 public:
  Utf8NamesOnThisThread() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})) {
    if (locale_) previous_ = ::uselocale(locale_);
  }
  ~Utf8NamesOnThisThread() {
    if (!locale_) return;
    ::uselocale(previous_);
    ::freelocale(locale_);
  }
  Utf8NamesOnThisThread(const Utf8NamesOnThisThread&) = delete;
  Utf8NamesOnThisThread& operator=(const Utf8NamesOnThisThread&) = delete;

 private:
  locale_t locale_;
  locale_t previous_ = LC_GLOBAL_LOCALE;
};

struct ReaderDeleter {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Directories below the destination, opened once and kept as descriptors:
// entries are opened relative to their directory's descriptor, so a file
// costs one openat() however deep it lies, and each component is opened
// with O_NOFOLLOW, so a symbolic link planted below the destination (say
// "maps" -> "/home/user/.ssh") is refused instead of followed out.
class DirectoryTree {
 public:
  explicit DirectoryTree(int root) : root_(root) {}
  DirectoryTree(const DirectoryTree&) = delete;
  DirectoryTree& operator=(const DirectoryTree&) = delete;

  // The directory `relative` (components separated by "/"), created with
  // every missing parent (0777 before the umask). Fails with the system's
  // text for the first component that is not a directory or cannot be made.
  std::expected<int, std::string> open(std::string_view relative) {
    // Archives are laid out folder by folder, so a small set covers the
    // working set; a full set is simply started again.
    if (open_.size() >= kMaxOpen) open_.clear();
    return open_below(relative);
  }

 private:
  static constexpr std::size_t kMaxOpen = 256;

  std::expected<int, std::string> open_below(std::string_view relative) {
    if (relative.empty()) return root_.get();
    if (auto known = open_.find(std::string(relative)); known != open_.end()) return known->second.get();

    const auto slash = relative.rfind('/');
    const std::string_view parent_path = slash == std::string_view::npos ? std::string_view{} : relative.substr(0, slash);
    const std::string leaf(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    auto parent = open_below(parent_path);
    if (!parent) return parent;
    if (leaf.empty()) return *parent;  // "a//b" and a trailing "/" name the same directory

    constexpr int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(*parent, leaf.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
      // Another unpacking may create it between the two calls; EEXIST is fine.
      if (::mkdirat(*parent, leaf.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
      fd = ::openat(*parent, leaf.c_str(), flags);
    }
    if (fd < 0) return std::unexpected(os_error_text(errno));
    auto [it, inserted] = open_.try_emplace(std::string(relative), fd);
    return it->second.get();
  }

  Fd root_;
  std::unordered_map<std::string, Fd> open_;
};

using Reader = std::unique_ptr<archive, ReaderDeleter>;

// nullopt when no reader can be had at all; else the open reader or the
// reader's description of why the archive cannot be opened.
std::optional<std::expected<Reader, std::string>> open_reader(std::span<const unsigned char> bytes,
                                                              int (*support_format)(archive*)) {
  Reader reader(archive_read_new());
  if (!reader) return std::nullopt;
  support_format(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return std::unexpected(reader_error(reader.get()));
  }
  return reader;
}

bool starts_with_end_record(std::span<const unsigned char> bytes) {
  return bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'K' && bytes[2] == 5 && bytes[3] == 6;
}

std::expected<void, std::string> write_at(int fd, const void* data, std::size_t size, std::int64_t offset) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, bytes, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return {};
}

// libarchive cuts an entry name at its first NUL, so the rule "no NUL in the
// name" is checked on the name as stored in the entry's local header (the
// header libarchive takes the name from): its length is at offset 26 and
// the name itself starts at offset 30.
bool stored_name_has_nul(std::span<const unsigned char> archive, std::int64_t header_offset) {
  if (header_offset < 0) return false;
  const auto at = static_cast<std::size_t>(header_offset);
  if (at > archive.size() || archive.size() - at < 30) return false;
  const std::size_t length = archive[at + 26] | (static_cast<std::size_t>(archive[at + 27]) << 8);
  if (archive.size() - at - 30 < length) return false;
  return std::memchr(archive.data() + at + 30, 0, length) != nullptr;
}

struct Block {
  const void* data = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
};

// One block of the entry's content; nullopt at its end. Checksum errors and
// unsupported or encrypted entries arrive here as the reader's own text.
std::expected<std::optional<Block>, std::string> next_block(archive* reader) {
  Block block;
  const int status = archive_read_data_block(reader, &block.data, &block.size, &block.offset);
  if (status == ARCHIVE_EOF) return std::nullopt;
  if (status != ARCHIVE_OK) return std::unexpected(reader_error(reader));
  return block;
}

std::expected<void, std::string> write_file(DirectoryTree& tree, std::string_view name, archive_entry* entry,
                                            archive* reader, std::optional<Block> first) {
  const auto slash = name.rfind('/');
  auto directory = tree.open(slash == std::string_view::npos ? std::string_view{} : name.substr(0, slash));
  if (!directory) return std::unexpected(directory.error());
  const std::string leaf(slash == std::string_view::npos ? name : name.substr(slash + 1));
  // O_NOFOLLOW: an existing symbolic link in the file's place is refused,
  // not written through. O_NONBLOCK: a FIFO in its place fails at once
  // instead of waiting forever for a reader; regular files ignore it.
  Fd file(::openat(*directory, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (file.get() < 0) return std::unexpected(os_error_text(errno));

  if (archive_entry_filetype(entry) == AE_IFLNK) {
    // The reader takes a link's content as its target; unpacking makes no
    // links, so the target text becomes the file's content.
    const char* target = archive_entry_symlink_utf8(entry);
    if (!target) target = archive_entry_symlink(entry);
    if (target) {
      if (auto written = write_at(file.get(), target, std::strlen(target), 0); !written) return written;
    }
  }
  while (first) {
    if (auto written = write_at(file.get(), first->data, first->size, first->offset); !written) return written;
    auto block = next_block(reader);
    if (!block) return std::unexpected(block.error());
    first = *block;
  }
  if (::close(file.release()) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace

bool is_safe_entry_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  if (name.starts_with('/')) return false;
  std::size_t depth = 0;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const auto component = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view{} : name.substr(slash + 1);
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (depth == 0) return false;
      --depth;
    } else {
      ++depth;
    }
  }
  return true;
}

std::expected<void, UnpackFailure> unpack_zip(std::span<const unsigned char> archive_bytes,
                                              const std::filesystem::path& destination) {
  Utf8NamesOnThisThread utf8_names;
  // The seekable reader works from the central directory, the archive's own
  // index, rather than scanning local headers that may disagree with it.
  auto owner = open_reader(archive_bytes, &archive_read_support_format_zip_seekable);
  if (owner && !*owner && starts_with_end_record(archive_bytes)) {
    // The seekable reader refuses an archive that is nothing but its end
    // record, i.e. an empty one; the streaming reader knows it holds nothing.
    owner = open_reader(archive_bytes, &archive_read_support_format_zip_streamable);
  }
  if (!owner) return Failure(UnpackFailure{true, "Can't allocate archive reader"});
  if (!*owner) return Failure(UnpackFailure{true, owner->error()});
  archive* reader = owner->value().get();

  Fd root(::open(destination.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return entry_failure(os_error_text(errno));
  DirectoryTree tree(root.release());

  for (bool first_entry = true;; first_entry = false) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) return {};
    // The first header call is where the reader loads the central directory.
    if (status < ARCHIVE_WARN) return Failure(UnpackFailure{first_entry, reader_error(reader)});
    const char* raw_name = archive_entry_pathname(entry);
    if (!raw_name) return entry_failure(reader_error(reader));

    // Reading the first block is what opens the entry's data: an unsupported
    // method or an encrypted entry fails here, before any file is made.
    auto first = next_block(reader);
    if (!first) return entry_failure(first.error());

    const std::string_view name(raw_name);
    if (!is_safe_entry_name(name) || stored_name_has_nul(archive_bytes, archive_read_header_position(reader))) {
      continue;
    }
    if (name.ends_with('/')) {
      (void)tree.open(name.substr(0, name.size() - 1));  // failures surface when a file inside is opened
      continue;
    }
    if (auto written = write_file(tree, name, entry, reader, *first); !written) return entry_failure(written.error());
  }
}

}  // namespace razoriv
