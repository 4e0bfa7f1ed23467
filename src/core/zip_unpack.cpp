#include "zip_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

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
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// ---------------------------------------------------------------------------
// Names as the central directory stores them.
//
// libarchive takes an entry's name from its local header and stops at the
// first NUL, so a name holding a NUL reaches us cut short and looking
// harmless. minizip hands out each central-directory name as stored, bytes
// and length. Every name libarchive hands us is looked up among those: it
// is written only when the directory lists an entry of exactly that name
// and none whose stored name starts with it and then holds a NUL. Nothing
// is read at an offset of our own reckoning.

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

long memory_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<MemoryStream*>(stream);
  ZPOS64_T base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = s->position;
  if (origin == ZLIB_FILEFUNC_SEEK_END) base = s->bytes.size();
  if (offset > s->bytes.size() || base + offset > s->bytes.size()) return -1;
  s->position = static_cast<std::size_t>(base + offset);
  return 0;
}

int memory_close(voidpf, voidpf) { return 0; }
int memory_error(voidpf, voidpf) { return 0; }

class CentralNames {
 public:
  static std::optional<CentralNames> read(std::span<const unsigned char> archive) {
    MemoryStream stream{archive};
    zlib_filefunc64_def io{&memory_open, &memory_read, &memory_write, &memory_tell,
                           &memory_seek, &memory_close, &memory_error, &stream};
    std::unique_ptr<void, int (*)(unzFile)> zip(unzOpen2_64("cache.zip", &io), &unzClose);
    if (!zip) return std::nullopt;
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) return std::nullopt;
    CentralNames names;
    if (global.number_entry == 0) return names;
    // A stored name is at most 65,535 bytes.
    std::vector<char> buffer(1 << 16);
    int status = unzGoToFirstFile(zip.get());
    for (; status == UNZ_OK; status = unzGoToNextFile(zip.get())) {
      unz_file_info64 info{};
      if (unzGetCurrentFileInfo64(zip.get(), &info, buffer.data(), buffer.size(), nullptr, 0, nullptr, 0) != UNZ_OK) {
        return std::nullopt;
      }
      const std::string_view stored(buffer.data(), std::min<std::size_t>(info.size_filename, buffer.size()));
      const auto nul = stored.find('\0');
      auto& seen = names.seen_[std::string(stored.substr(0, nul))];
      (nul == std::string_view::npos ? seen.listed : seen.cut_at_nul) = true;
    }
    if (status != UNZ_END_OF_LIST_OF_FILE) return std::nullopt;
    return names;
  }

  // True when `handed` (a name as libarchive hands it) is the whole stored
  // name of a listed entry and no listed name holding a NUL cuts down to it.
  // libarchive adds the "/" to an entry whose attributes say folder.
  bool listed_without_nul(std::string_view handed) const {
    if (is_listed_without_nul(handed)) return true;
    return handed.ends_with('/') && is_listed_without_nul(handed.substr(0, handed.size() - 1));
  }

 private:
  bool is_listed_without_nul(std::string_view name) const {
    const auto found = seen_.find(std::string(name));
    return found != seen_.end() && found->second.listed && !found->second.cut_at_nul;
  }

  struct Seen {
    bool listed = false;
    bool cut_at_nul = false;
  };
  std::unordered_map<std::string, Seen> seen_;
};

// ---------------------------------------------------------------------------

std::expected<Fd, std::string> open_or_make_directory(int parent, std::string_view part) {
  const std::string name(part);
  // Links the player placed are followed, as the system follows them.
  constexpr int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  int fd = ::openat(parent, name.c_str(), flags);
  if (fd < 0 && errno == ENOENT) {
    // Another unpacking may create it between the two calls; EEXIST is fine.
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
    fd = ::openat(parent, name.c_str(), flags);
  }
  if (fd < 0) return std::unexpected(os_error_text(errno));
  return Fd(fd);
}

// Directories below the destination, opened once and kept as descriptors:
// entries are opened relative to their directory's descriptor, so a file
// costs one openat() however deep it lies.
class DirectoryTree {
 public:
  explicit DirectoryTree(int root) : root_(root) {}
  DirectoryTree(const DirectoryTree&) = delete;
  DirectoryTree& operator=(const DirectoryTree&) = delete;

  // The directory `relative` (parts separated by "/"), created with every
  // missing parent (0777 before the umask). Fails with the system's text
  // for the first part that is not a directory or cannot be made.
  std::expected<int, std::string> open(std::string_view relative) {
    if (auto known = open_.find(std::string(relative)); known != open_.end()) return known->second.get();
    auto walked = walk(relative);
    if (!walked) return std::unexpected(walked.error());
    if (!*walked) return root_.get();
    // Archives are laid out folder by folder, so a small set covers the
    // working set; a full set is simply started again.
    if (open_.size() >= kMaxOpen) open_.clear();
    auto [it, inserted] = open_.try_emplace(std::string(relative), std::move(**walked));
    return it->second.get();
  }

 private:
  static constexpr std::size_t kMaxOpen = 256;
  // Descriptors kept along one walk; a name may have 32,767 parts, far
  // more than a process may hold open.
  static constexpr std::size_t kWindow = 64;

  // Part by part from the destination, in a loop: a name's length costs
  // no stack. ".." steps back to the folder before it as the name reads
  // (a safe name never steps above its start), never through the system,
  // so following a link can never turn into a way up and out. nullopt
  // stands for the destination itself.
  std::expected<std::optional<Fd>, std::string> walk(std::string_view relative) {
    std::vector<std::string_view> parts;  // the parts standing, outermost first
    std::deque<Fd> window;                // descriptors of the innermost parts standing
    while (!relative.empty()) {
      const auto slash = relative.find('/');
      const auto part = relative.substr(0, slash);
      relative = slash == std::string_view::npos ? std::string_view{} : relative.substr(slash + 1);
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (parts.empty()) return std::unexpected(os_error_text(EINVAL));
        parts.pop_back();
        window.pop_back();
        if (window.empty() && !parts.empty()) {
          if (auto reopened = reopen(parts, window); !reopened) return std::unexpected(reopened.error());
        }
        continue;
      }
      auto child = open_or_make_directory(window.empty() ? root_.get() : window.back().get(), part);
      if (!child) return std::unexpected(child.error());
      parts.push_back(part);
      window.push_back(std::move(*child));
      if (window.size() > kWindow) window.pop_front();
    }
    if (window.empty()) return std::optional<Fd>{};
    return std::optional<Fd>(std::move(window.back()));
  }

  // Opens `parts` again from the destination, keeping the innermost ones.
  std::expected<void, std::string> reopen(const std::vector<std::string_view>& parts, std::deque<Fd>& window) {
    for (const auto part : parts) {
      auto child = open_or_make_directory(window.empty() ? root_.get() : window.back().get(), part);
      if (!child) return std::unexpected(child.error());
      window.push_back(std::move(*child));
      if (window.size() > kWindow) window.pop_front();
    }
    return {};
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

struct Block {
  const void* data = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
};

// One block of the entry's content; nullopt at its end, which is where the
// reader has checked the content against its checksum. Checksum errors and
// unsupported or encrypted entries arrive here as the reader's own text.
std::expected<std::optional<Block>, std::string> next_block(archive* reader) {
  Block block;
  const int status = archive_read_data_block(reader, &block.data, &block.size, &block.offset);
  if (status == ARCHIVE_EOF) return std::nullopt;
  if (status != ARCHIVE_OK) return std::unexpected(reader_error(reader));
  return block;
}

// Where a file's bytes finally go: its own name in its folder or, when the
// player put a link there, the file that link leads to, so the link stays
// and is followed as the system would follow it.
struct Destination {
  Fd owned_directory;  // set only when the link leads to another folder
  int directory = -1;
  std::string name;
};

Destination destination_of(int directory, std::string leaf) {
  struct stat status {};
  if (::fstatat(directory, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(status.st_mode)) {
    return Destination{Fd(), directory, std::move(leaf)};
  }
  const std::string through_proc = "/proc/self/fd/" + std::to_string(directory) + "/" + leaf;
  char resolved[PATH_MAX];
  if (!::realpath(through_proc.c_str(), resolved)) {
    // A link to nothing: there is no file to follow to, so the link's own
    // place gets the file.
    return Destination{Fd(), directory, std::move(leaf)};
  }
  std::string target(resolved);
  const auto slash = target.rfind('/');
  const std::string parent = slash == 0 ? "/" : target.substr(0, slash);
  Fd folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return Destination{Fd(), directory, std::move(leaf)};
  const int fd = folder.get();
  return Destination{std::move(folder), fd, target.substr(slash + 1)};
}

// A new file beside `name` in `directory`, under a dot-name with a random
// part that no entry of this unpacking is writing (O_EXCL settles a clash).
std::expected<std::pair<Fd, std::string>, std::string> create_beside(int directory) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0;; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, ".razoriv-unpack-%016llx", static_cast<unsigned long long>(random()));
    const int fd = ::openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{Fd(fd), std::string(name)};
    if (errno != EEXIST || attempt > 100) return std::unexpected(os_error_text(errno));
  }
}

// Writes the entry beside its final name and renames it into place only
// once the reader has reached the entry's end (its checksum verified): an
// entry that fails leaves the file that was there as it was.
std::expected<void, std::string> write_file(DirectoryTree& tree, std::string_view name, archive_entry* entry,
                                            archive* reader, std::optional<Block> first) {
  const auto slash = name.rfind('/');
  auto directory = tree.open(slash == std::string_view::npos ? std::string_view{} : name.substr(0, slash));
  if (!directory) return std::unexpected(directory.error());
  const Destination destination =
      destination_of(*directory, std::string(slash == std::string_view::npos ? name : name.substr(slash + 1)));

  auto created = create_beside(destination.directory);
  if (!created) return std::unexpected(created.error());
  Fd file = std::move(created->first);
  const std::string temporary = std::move(created->second);
  auto fill = [&]() -> std::expected<void, std::string> {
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
    if (::renameat(destination.directory, temporary.c_str(), destination.directory, destination.name.c_str()) != 0) {
      return std::unexpected(os_error_text(errno));
    }
    return {};
  };
  auto filled = fill();
  if (!filled) {
    (void)::unlinkat(destination.directory, temporary.c_str(), 0);
    return filled;
  }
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

  std::optional<CentralNames> stored_names;
  for (bool first_entry = true;; first_entry = false) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) return {};
    // The first header call is where the reader loads the central directory.
    if (status < ARCHIVE_WARN) return Failure(UnpackFailure{first_entry, reader_error(reader)});
    if (!stored_names) {
      stored_names = CentralNames::read(archive_bytes);
      if (!stored_names) return Failure(UnpackFailure{true, "Can't read the names of the central directory"});
    }
    const char* raw_name = archive_entry_pathname(entry);
    if (!raw_name) return entry_failure(reader_error(reader));

    // Reading the first block is what opens the entry's data: an unsupported
    // method or an encrypted entry fails here, before any file is made.
    auto first = next_block(reader);
    if (!first) return entry_failure(first.error());

    const std::string_view name(raw_name);
    if (!is_safe_entry_name(name) || !stored_names->listed_without_nul(name)) continue;
    if (name.ends_with('/')) {
      (void)tree.open(name.substr(0, name.size() - 1));  // failures surface when a file inside is opened
      continue;
    }
    if (auto written = write_file(tree, name, entry, reader, *first); !written) return entry_failure(written.error());
  }
}

}  // namespace razoriv
