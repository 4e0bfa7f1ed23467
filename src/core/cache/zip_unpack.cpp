#include "cache/zip_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/byte_size_text.hpp"
#include "base/file_io.hpp"
#include "base/temp_sibling.hpp"
#include "base/unique_fd.hpp"
#include "base/unique_handle.hpp"
#include "base/utf8_text.hpp"
#include "cache/zip_central_names.hpp"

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

std::expected<UniqueFd, std::string> open_or_make_directory(int parent, std::string_view part) {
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
  return UniqueFd(fd);
}

// FNV-1a, 64 bits, over a path as its text reads ("a/b/c"). A walk grows
// it part by part, so it can ask at every step whether it stands at a
// given path without joining the parts.
constexpr std::uint64_t kEmptyPathHash = 0xcbf29ce484222325ull;

std::uint64_t hash_on(std::uint64_t hash, std::string_view bytes) {
  for (const unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ull;
  return hash;
}

std::uint64_t path_hash(std::string_view path) { return hash_on(kEmptyPathHash, path); }

// The folders one walk made, each as a piece of the name it walked and the
// piece it was made in: the record grows with the name, where each
// folder's whole path would grow with its square.
struct MadeFolders {
  static constexpr std::size_t kDestination = static_cast<std::size_t>(-1);
  struct Piece {
    std::size_t parent = kDestination;  // the piece it stands in
    std::size_t offset = 0;             // its part, in `name`
    std::size_t size = 0;
    bool made = false;
  };
  std::string name;  // the name walked
  std::vector<Piece> pieces;
  std::vector<std::size_t> made;  // pieces, in the order made

  std::string_view part(std::size_t piece) const {
    return std::string_view(name).substr(pieces[piece].offset, pieces[piece].size);
  }
};

// The folders a walk stands in below the destination, outermost first,
// with the hash of each one's path; and what it made. Every part is a
// piece of `relative`, the one name the walk follows.
class StandingPath {
 public:
  explicit StandingPath(std::string_view relative) : relative_(relative) {}

  void push(std::string_view part) {
    hashes_.push_back(hash_on(parts_.empty() ? kEmptyPathHash : hash_on(hashes_.back(), "/"), part));
    parts_.push_back(part);
    pieces_.push_back(MadeFolders::Piece{.parent = standing_.empty() ? MadeFolders::kDestination : standing_.back(),
                                         .offset = static_cast<std::size_t>(part.data() - relative_.data()),
                                         .size = part.size()});
    standing_.push_back(pieces_.size() - 1);
  }
  void pop() {
    parts_.pop_back();
    hashes_.pop_back();
    standing_.pop_back();
  }
  bool empty() const { return parts_.empty(); }
  std::string_view back() const { return parts_.back(); }
  std::uint64_t hash() const { return hashes_.back(); }
  const std::vector<std::string_view>& parts() const { return parts_; }

  // The innermost part standing was made by this walk.
  void made_innermost() {
    pieces_[standing_.back()].made = true;
    made_.push_back(standing_.back());
  }
  bool made_any() const { return !made_.empty(); }
  MadeFolders made_folders() const { return MadeFolders{std::string(relative_), pieces_, made_}; }

 private:
  std::string_view relative_;
  std::vector<std::string_view> parts_;
  std::vector<std::uint64_t> hashes_;
  std::vector<std::size_t> standing_;  // pieces_, one for each part standing
  std::vector<MadeFolders::Piece> pieces_;
  std::vector<std::size_t> made_;
};

// What a folder walk may need from the unpacking around it.
struct WalkHooks {
  // Called before each part is stepped into, with the hash of its path
  // (path_hash of the parts standing, "/" between); false stops the walk.
  std::function<bool(std::uint64_t)> before_step;
  // Called before a part that is not a plain folder (a link, or something
  // that is no folder at all) is followed; false stops the walk.
  std::function<bool()> before_link;
  // Called once a walk that made folders ends, whether or not it failed,
  // with what it made.
  std::function<void(MadeFolders&&)> made;
};

// The parts of a name between its "/", empty ones included.
std::vector<std::string_view> split(std::string_view relative) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto slash = relative.find('/');
    parts.push_back(relative.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    relative.remove_prefix(slash + 1);
  }
}

// Directories below the destination, opened once and kept as descriptors:
// entries are opened relative to their directory's descriptor, so a file
// costs one openat() however deep it lies. Shared, so that a file written
// into a folder can still be named there after the folder left the set.
class DirectoryTree {
 public:
  using Folder = std::shared_ptr<const UniqueFd>;

  explicit DirectoryTree(int root) : root_(std::make_shared<const UniqueFd>(root)) {}
  DirectoryTree(const DirectoryTree&) = delete;
  DirectoryTree& operator=(const DirectoryTree&) = delete;

  const Folder& root() const { return root_; }

  // The directory `relative` (parts separated by "/"), created with every
  // missing parent (0777 before the umask). Fails with the system's text
  // for the first part that is not a directory or cannot be made, or with
  // an empty text when a hook stopped the walk.
  std::expected<Folder, std::string> open(std::string_view relative, const WalkHooks& hooks) {
    if (auto known = open_.find(std::string(relative)); known != open_.end()) return known->second;
    StandingPath standing(relative);
    auto walked = walk_from_nearest(relative, standing, hooks);
    if (standing.made_any() && hooks.made) hooks.made(standing.made_folders());
    if (!walked) return std::unexpected(walked.error());
    if (!*walked) return root_;
    // Archives are laid out folder by folder, so a small set covers the
    // working set; a full set is simply started again.
    if (open_.size() >= kMaxOpen) open_.clear();
    auto [it, inserted] =
        open_.try_emplace(std::string(relative), std::make_shared<const UniqueFd>(std::move(**walked)));
    return it->second;
  }

 private:
  static constexpr std::size_t kMaxOpen = 256;
  // How many folders up an open one is looked for.
  static constexpr int kNearest = 8;
  // Descriptors kept along one walk; a name may have 32,767 parts, far
  // more than a process may hold open.
  static constexpr std::size_t kWindow = 64;

  // A plain name ("a/b/c": no empty, "." or ".." part) goes on from the
  // nearest of the few folders above it that is open already; any other
  // from the destination.
  std::expected<std::optional<UniqueFd>, std::string> walk_from_nearest(std::string_view relative,
                                                                       StandingPath& standing,
                                                                       const WalkHooks& hooks) {
    if (!plain(relative)) return walk(relative, standing, hooks);
    auto slash = relative.rfind('/');
    for (int tries = 0; tries < kNearest && slash != std::string_view::npos && slash > 0; ++tries) {
      const auto known = open_.find(std::string(relative.substr(0, slash)));
      if (known != open_.end()) {
        for (const auto part : split(relative.substr(0, slash))) standing.push(part);
        const Folder base = known->second;  // stays open while the set may start again
        return walk_plain(base->get(), standing, relative.substr(slash + 1), hooks);
      }
      slash = relative.rfind('/', slash - 1);
    }
    return walk_plain(root_->get(), standing, relative, hooks);
  }

  static bool plain(std::string_view relative) {
    if (relative.empty()) return false;
    for (const auto part : split(relative)) {
      if (part.empty() || part == "." || part == "..") return false;
    }
    return true;
  }

  // The parts of the plain name `rest` below `base`, which stands for
  // `standing` (the path so far).
  std::expected<std::optional<UniqueFd>, std::string> walk_plain(int base, StandingPath& standing,
                                                                 std::string_view rest, const WalkHooks& hooks) {
    std::optional<UniqueFd> folder;
    for (const auto part : split(rest)) {
      standing.push(part);
      auto child = step(folder ? folder->get() : base, standing, hooks);
      if (!child) return std::unexpected(child.error());
      folder = std::move(child->folder);
    }
    return folder;
  }

  // Part by part from the destination, in a loop: a name's length costs
  // no stack. ".." steps back to the folder before it as the name reads
  // (a safe name never steps above its start): by the descriptor kept for
  // it, else, for a part that is a folder of its own, by the system's ".."
  // of that part, which is the folder it was opened in; only a part
  // reached through a link has its folders opened again from the
  // destination. So following a link can never turn into a way up and out,
  // and a long way down and back costs one step per part. nullopt stands
  // for the destination itself.
  std::expected<std::optional<UniqueFd>, std::string> walk(std::string_view relative, StandingPath& standing,
                                                           const WalkHooks& hooks) {
    std::deque<UniqueFd> window;  // descriptors of the innermost parts standing
    std::vector<bool> own_folder;  // for each part standing: not reached through a link
    while (!relative.empty()) {
      const auto slash = relative.find('/');
      const auto part = relative.substr(0, slash);
      relative = slash == std::string_view::npos ? std::string_view{} : relative.substr(slash + 1);
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (standing.empty()) return std::unexpected(os_error_text(EINVAL));
        const UniqueFd left = std::move(window.back());
        const bool left_own_folder = own_folder.back();
        window.pop_back();
        own_folder.pop_back();
        standing.pop();
        if (window.empty() && !standing.empty()) {
          UniqueFd before;
          if (left_own_folder) before = UniqueFd(::openat(left.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
          if (before) {
            window.push_back(std::move(before));
          } else if (auto reopened = reopen(standing.parts(), window); !reopened) {
            return std::unexpected(reopened.error());
          }
        }
        continue;
      }
      standing.push(part);
      auto child = step(window.empty() ? root_->get() : window.back().get(), standing, hooks);
      if (!child) return std::unexpected(child.error());
      window.push_back(std::move(child->folder));
      own_folder.push_back(child->own_folder);
      if (window.size() > kWindow) window.pop_front();
    }
    if (window.empty()) return std::optional<UniqueFd>{};
    return std::optional<UniqueFd>(std::move(window.back()));
  }

  struct Stepped {
    UniqueFd folder;
    bool own_folder = false;  // a folder of its own, not reached through a link
  };

  // The innermost part standing, below `parent`: a plain folder is opened
  // as it is, a missing one made; anything else (a link above all) is left
  // to the hook first and then opened as the system follows it.
  std::expected<Stepped, std::string> step(int parent, StandingPath& standing, const WalkHooks& hooks) {
    if (hooks.before_step && !hooks.before_step(standing.hash())) return std::unexpected(std::string());
    const std::string name(standing.back());
    constexpr int kOwnFolder = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (const int fd = ::openat(parent, name.c_str(), kOwnFolder); fd >= 0) return Stepped{UniqueFd(fd), true};
    if (errno == ENOENT) {
      // When it cannot be made, the open below says why, in the system's words.
      if (::mkdirat(parent, name.c_str(), 0777) == 0) {
        standing.made_innermost();
        if (const int fd = ::openat(parent, name.c_str(), kOwnFolder); fd >= 0) return Stepped{UniqueFd(fd), true};
      }
    } else if (hooks.before_link && !hooks.before_link()) {
      return std::unexpected(std::string());
    }
    auto opened = open_or_make_directory(parent, name);
    if (!opened) return std::unexpected(opened.error());
    return Stepped{std::move(*opened), false};
  }

  // Opens `parts` again from the destination, keeping the innermost ones.
  std::expected<void, std::string> reopen(const std::vector<std::string_view>& parts, std::deque<UniqueFd>& window) {
    for (const auto part : parts) {
      auto child = open_or_make_directory(window.empty() ? root_->get() : window.back().get(), part);
      if (!child) return std::unexpected(child.error());
      window.push_back(std::move(*child));
      if (window.size() > kWindow) window.pop_front();
    }
    return {};
  }

  Folder root_;
  std::unordered_map<std::string, Folder> open_;
};

using Reader = UniqueHandle<archive, archive_read_free>;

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
  UniqueFd owned_directory;  // set only when the link leads to another folder
  int directory = -1;
  std::string name;
};

bool is_link(int directory, const std::string& leaf) {
  struct stat status {};
  return ::fstatat(directory, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

// `link`: whether `leaf` is a link, as is_link() says.
Destination destination_of(int directory, std::string leaf, bool link) {
  if (!link) return Destination{UniqueFd(), directory, std::move(leaf)};
  const std::string through_proc = "/proc/self/fd/" + std::to_string(directory) + "/" + leaf;
  char resolved[PATH_MAX];
  if (!::realpath(through_proc.c_str(), resolved)) {
    // A link to nothing: there is no file to follow to, so the link's own
    // place gets the file.
    return Destination{UniqueFd(), directory, std::move(leaf)};
  }
  std::string target(resolved);
  const auto slash = target.rfind('/');
  const std::string parent = slash == 0 ? "/" : target.substr(0, slash);
  UniqueFd folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return Destination{UniqueFd(), directory, std::move(leaf)};
  const int fd = folder.get();
  return Destination{std::move(folder), fd, target.substr(slash + 1)};
}

// What every file beside its final name is called, before the marks that
// make it unique (see temp_sibling.hpp).
constexpr std::string_view kBesideName = ".razoriv-unpack";

// The file at the top of the game folder that says which version of the
// cache is there.
constexpr std::string_view kVersionText = "cache_version.txt";

// A new file in `directory`, beside the one it will replace, under a hidden
// temporary name that no entry of this unpacking is writing (O_EXCL settles
// a clash), and held until it has its own name. The name is not built on
// the entry's own: that may already be as long as a name can be.
std::expected<std::pair<UniqueFd, std::string>, std::string> create_beside(int directory) {
  for (int attempt = 0;; ++attempt) {
    std::string temporary = temp_sibling_name(kBesideName);
    UniqueFd file(::openat(directory, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file) {
      hold_temp_file(file.get());
      return std::pair{std::move(file), std::move(temporary)};
    }
    if (errno != EEXIST || attempt > 100) return std::unexpected(os_error_text(errno));
  }
}

// The entry's name as it reads once "." and empty parts are dropped and
// each ".." has taken back the part before it, as the folder walk goes.
std::string lexical_path(std::string_view name) {
  std::vector<std::string_view> parts;
  for (const auto part : split(name)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string path;
  for (const auto part : parts) {
    if (!path.empty()) path += '/';
    path += part;
  }
  return path;
}

// A file entry between its preparation and its renaming in.
struct PreparedFile {
  DirectoryTree::Folder folder;  // keeps the folder open
  Destination destination;
  std::string temporary;  // the file being written, beside the destination
  UniqueFd file;
  // Once the file is written and closed: holds its lock until it has its
  // name, so that no clean-up takes it for a leftover meanwhile.
  UniqueFd held;
  // path_hash of the name as it reads, which is where the file goes unless
  // a link decided otherwise; nullopt then.
  std::optional<std::uint64_t> waiting_hash;
  // The top-level version text, put in place after every other entry.
  bool version_text = false;
};

void discard(const PreparedFile& prepared) {
  (void)::unlinkat(prepared.destination.directory, prepared.temporary.c_str(), 0);
}

// Writes the entry's content into its prepared file and closes it; the
// reader has checked the content against its checksum when this succeeds.
// `stopped` is asked between blocks: writing ends early, without a text,
// once an earlier entry has failed.
std::expected<void, std::string> fill(PreparedFile& prepared, archive_entry* entry, archive* reader,
                                      std::optional<Block> first, const std::function<bool()>& stopped) {
  if (archive_entry_filetype(entry) == AE_IFLNK) {
    // The reader takes a link's content as its target; unpacking makes no
    // links, so the target text becomes the file's content.
    const char* target = archive_entry_symlink_utf8(entry);
    if (!target) target = archive_entry_symlink(entry);
    if (target) {
      if (auto written = write_all(prepared.file.get(), target, 0); !written) return written;
    }
  }
  while (first) {
    if (stopped()) return std::unexpected(std::string());
    const std::string_view bytes(static_cast<const char*>(first->data), first->size);
    if (auto written = write_all(prepared.file.get(), bytes, first->offset); !written) {
      return written;
    }
    auto block = next_block(reader);
    if (!block) return std::unexpected(block.error());
    first = *block;
  }
  prepared.held.reset(::dup(prepared.file.get()));
  if (!prepared.held) return std::unexpected(os_error_text(errno));
  if (!prepared.file.close()) return std::unexpected(os_error_text(errno));
  return {};
}

// The folder `piece` of `walk` stands for, opened from the destination by
// the names the walk followed (links followed as the walk followed them),
// as few system calls as the system's path length allows.
UniqueFd open_piece(int root, const MadeFolders& walk, std::size_t piece) {
  std::vector<std::string_view> parts;  // innermost first
  for (; piece != MadeFolders::kDestination; piece = walk.pieces[piece].parent) parts.push_back(walk.part(piece));
  UniqueFd folder(::dup(root));
  std::string path;
  for (auto part = parts.rbegin(); folder && part != parts.rend();) {
    path.clear();
    do {
      if (!path.empty()) path += '/';
      path += *part++;
    } while (part != parts.rend() && path.size() + part->size() + 2 < PATH_MAX);
    folder = UniqueFd(::openat(folder.get(), path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  return folder;
}

// Takes back the folders one walk made, the last made first, each in the
// folder it was made in; one that is not empty any more, or gone, stays as
// it is. A folder the walk made is a plain one, so its ".." is the folder
// it was made in: taking back a chain costs one step per folder, however
// deep it goes.
void remove_made(int root, const MadeFolders& walk) {
  // The piece `folder` stands for; nullopt when it could not be opened.
  std::optional<std::size_t> at = MadeFolders::kDestination;
  UniqueFd folder(::dup(root));
  for (auto made = walk.made.rbegin(); made != walk.made.rend(); ++made) {
    const std::size_t parent = walk.pieces[*made].parent;
    if (at != parent) {
      const bool up_from_made = at && *at != MadeFolders::kDestination && walk.pieces[*at].made &&
                                walk.pieces[*at].parent == parent;
      folder = up_from_made ? UniqueFd(::openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC))
                            : open_piece(root, walk, parent);
      at = folder ? std::optional(parent) : std::nullopt;
    }
    if (folder) (void)::unlinkat(folder.get(), std::string(walk.part(*made)).c_str(), AT_REMOVEDIR);
  }
}

// Where the two workers meet. Entries are claimed in archive order and
// their content is written side by side, each into a file beside its final
// name; everything that reads or changes names below the destination
// (making folders, following links, creating the file beside its name,
// renaming it in) happens under one lock, the preparations in archive
// order and the renames in archive order. The tree and the failure are
// then those of unpacking one entry after the other:
// - a file is renamed in only when every entry before it is in place;
// - an entry whose folder walk steps into the name of a file not renamed
//   in yet (on its way, as where it ends: "A/../x" passes through "A"), or
//   through a link, or whose own name is a link, or that comes while a
//   file that went through a link is still to be renamed in, is prepared
//   only when every entry before it is in place;
// - once an entry has failed, what the entries after it did is taken back
//   (their files beside their names, the folders they made), so the tree is
//   what it was when that entry failed.
// One entry is the exception: the version text at the top of the game
// folder ("cache_version.txt", by whichever name leads there) waits beside
// its name until every other entry is in place, and goes in only then, and
// only when none failed. A cache whose unpacking failed or was cut short
// keeps the old version text, so the next check offers the update again.
class EntryOrder {
 public:
  explicit EntryOrder(DirectoryTree& tree) : tree_(tree) {}
  EntryOrder(const EntryOrder&) = delete;
  EntryOrder& operator=(const EntryOrder&) = delete;

  // The next entry to unpack; nullopt once the archive's end or a failure
  // comes before it. (A claim past the end finds the end; one past a
  // failure stops at its turn.)
  std::optional<std::size_t> claim() {
    if (next_.load(std::memory_order_relaxed) >= stop_at_.load(std::memory_order_relaxed)) return std::nullopt;
    const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
    if (index >= stop_at_.load(std::memory_order_relaxed)) return std::nullopt;
    return index;
  }

  // The archive has `count` entries.
  void end_at(std::size_t count) {
    std::lock_guard lock(mutex_);
    end_ = std::min(end_, count);
    stop_at_.store(std::min(end_, failed_at_), std::memory_order_relaxed);
    advance();
    changed_.notify_all();
  }

  // Entry `index` failed with `message`; the first failure in archive
  // order is the one that counts. `before_its_changes`: one entry after the
  // other, it would have failed before making anything, so the folders it
  // made go too.
  void fail(std::size_t index, std::string message, bool before_its_changes = false) {
    std::lock_guard lock(mutex_);
    record_failure(index, std::move(message), before_its_changes);
    changed_.notify_all();
  }

  // Whether an entry before `index` has failed.
  bool stopped_before(std::size_t index) const { return stop_at_.load(std::memory_order_relaxed) < index; }

  // An entry with nothing to write (a skipped name) lets the next one
  // prepare.
  void pass(std::size_t index) {
    std::unique_lock lock(mutex_);
    if (!take_turn(lock, index)) return;
    turn_ = index + 1;
    changed_.notify_all();
  }

  // A folder entry: made with its parents; a failure shows when a file
  // inside it is opened, as it would one entry after the other.
  void make_directory(std::size_t index, std::string_view name) {
    std::unique_lock lock(mutex_);
    if (!take_turn(lock, index)) return;
    if (prepare_walk(lock, index)) (void)tree_.open(name, hooks(lock, index));
    turn_ = index + 1;
    changed_.notify_all();
  }

  // The folders of a file entry, where its bytes go and the file beside
  // that; the system's text when that fails, an empty one when an earlier
  // entry failed.
  std::expected<PreparedFile, std::string> prepare_file(std::size_t index, std::string_view name) {
    std::unique_lock lock(mutex_);
    if (!take_turn(lock, index)) return std::unexpected(std::string());
    auto prepared = prepare(lock, index, name);
    turn_ = index + 1;
    changed_.notify_all();
    return prepared;
  }

  // Entry `index` is done: its file (if it has one) is written and closed,
  // and is renamed in when its turn comes.
  void written(std::size_t index, std::optional<PreparedFile> prepared) {
    std::lock_guard lock(mutex_);
    done_[index] = std::move(prepared);
    advance();
    changed_.notify_all();
  }

  // After the workers: puts the version text in place when every entry is,
  // else takes back what entries after the failure did; gives the first
  // failure's text, if any.
  std::optional<std::string> finish() {
    std::lock_guard lock(mutex_);
    for (auto& [index, prepared] : done_) {
      if (prepared) discard(*prepared);
    }
    done_.clear();
    std::optional<PreparedFile> version_text = std::exchange(version_text_, std::nullopt);
    if (failed_at_ == kNone) return version_text ? put_in_place_last(*version_text) : std::nullopt;
    if (version_text) discard(*version_text);
    for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
      if (made->first > failed_at_ || (made->first == failed_at_ && failed_before_its_changes_)) {
        remove_made(tree_.root()->get(), made->second);
      }
    }
    return failure_;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The version text, once every other entry is in place.
  static std::optional<std::string> put_in_place_last(const PreparedFile& prepared) {
    const auto& to = prepared.destination;
    if (::renameat(to.directory, prepared.temporary.c_str(), to.directory, to.name.c_str()) != 0) {
      const int error = errno;
      discard(prepared);
      return os_error_text(error);
    }
    return std::nullopt;
  }

  // How far preparations may run ahead of the renames: each prepared file
  // holds a folder open and leaves a file beside its name should the
  // process end.
  static constexpr std::size_t kMostAhead = 128;

  using Lock = std::unique_lock<std::mutex>;

  bool stopped_before_locked(std::size_t index) const { return failed_at_ < index; }

  void record_failure(std::size_t index, std::string message, bool before_its_changes = false) {
    if (index >= failed_at_) return;
    failed_at_ = index;
    failed_before_its_changes_ = before_its_changes;
    stop_at_.store(std::min(end_, failed_at_), std::memory_order_relaxed);
    failure_ = std::move(message);
  }

  // Waits for the turn of `index` to prepare, and for room ahead of the
  // renames; false when an earlier entry failed meanwhile.
  bool take_turn(Lock& lock, std::size_t index) {
    changed_.wait(lock, [&] { return stopped_before_locked(index) || (turn_ == index && index < renamed_ + kMostAhead); });
    return !stopped_before_locked(index);
  }

  // Waits until every entry before `index` is renamed in; false when an
  // earlier entry failed meanwhile.
  bool settle(Lock& lock, std::size_t index) {
    changed_.wait(lock, [&] { return stopped_before_locked(index) || renamed_ == index; });
    return !stopped_before_locked(index);
  }

  // A walk settles before it steps into any folder, on its way or at its
  // end, whose path is the name of a file still to be renamed in (a hash
  // that only looks alike costs a wait, nothing more), and before it
  // follows a link.
  WalkHooks hooks(Lock& lock, std::size_t index) {
    return WalkHooks{.before_step =
                         [this, &lock, index](std::uint64_t hash) {
                           return renamed_ == index || !waiting_names_.contains(hash) || settle(lock, index);
                         },
                     .before_link = [this, &lock, index] { return settle(lock, index); },
                     .made = [this, index](MadeFolders&& made) { made_.emplace_back(index, std::move(made)); }};
  }

  // Settles first when a file that went through a link is still to be
  // renamed in: where it lands is not known by name.
  bool prepare_walk(Lock& lock, std::size_t index) { return through_links_ == 0 || settle(lock, index); }

  std::expected<PreparedFile, std::string> prepare(Lock& lock, std::size_t index, std::string_view name) {
    const auto slash = name.rfind('/');
    const std::string_view folder_name = slash == std::string_view::npos ? std::string_view{} : name.substr(0, slash);
    const std::string leaf(slash == std::string_view::npos ? name : name.substr(slash + 1));
    const std::string folder_path = lexical_path(folder_name);
    if (!prepare_walk(lock, index)) return std::unexpected(std::string());
    auto folder = tree_.open(folder_name, hooks(lock, index));
    if (!folder) return std::unexpected(folder.error());

    PreparedFile prepared;
    prepared.folder = *folder;
    bool link = is_link((*folder)->get(), leaf);
    if (link) {
      // Where a link leads may change with the entries before this one.
      if (!settle(lock, index)) return std::unexpected(std::string());
      link = is_link((*folder)->get(), leaf);
    }
    prepared.destination = destination_of((*folder)->get(), leaf, link);
    if (!link) prepared.waiting_hash = path_hash(folder_path.empty() ? leaf : folder_path + "/" + leaf);
    prepared.version_text = folder_path.empty() && leaf == kVersionText;

    remove_leftovers_once(prepared.destination.directory);
    auto created = create_beside(prepared.destination.directory);
    if (!created) return std::unexpected(created.error());
    prepared.file = std::move(created->first);
    prepared.temporary = std::move(created->second);
    if (link) {
      ++through_links_;
    } else {
      ++waiting_names_[*prepared.waiting_hash];
    }
    return prepared;
  }

  // Files beside their names that an unpacking killed part-way left in
  // `directory`: removed the first time this one writes there. Those of an
  // unpacking at work are held, and stay.
  void remove_leftovers_once(int directory) {
    struct stat status {};
    if (::fstat(directory, &status) != 0 || !cleaned_.emplace(status.st_dev, status.st_ino).second) return;
    remove_stale_temp_siblings(directory, kBesideName);
  }

  // Renames in every written file whose turn has come, in archive order.
  // The folders the entries in place made stay whatever happens later.
  void advance() {
    rename_in_turn();
    while (!made_.empty() && made_.front().first < renamed_) made_.pop_front();
  }

  void rename_in_turn() {
    for (;;) {
      if (renamed_ >= std::min(failed_at_, end_)) return;
      auto it = done_.find(renamed_);
      if (it == done_.end()) return;
      std::optional<PreparedFile> prepared = std::move(it->second);
      done_.erase(it);
      if (prepared) {
        if (!prepared->waiting_hash) {
          --through_links_;
        } else if (--waiting_names_[*prepared->waiting_hash] == 0) {
          waiting_names_.erase(*prepared->waiting_hash);
        }
        if (prepared->version_text) {
          // Its turn is taken; its place waits for the end. Of two, the
          // later one is what one entry after the other leaves.
          if (version_text_) discard(*version_text_);
          version_text_ = std::move(prepared);
          ++renamed_;
          continue;
        }
        const auto& to = prepared->destination;
        if (::renameat(to.directory, prepared->temporary.c_str(), to.directory, to.name.c_str()) != 0) {
          const int error = errno;
          (void)::unlinkat(to.directory, prepared->temporary.c_str(), 0);
          record_failure(renamed_, os_error_text(error));
          return;
        }
      }
      ++renamed_;
    }
  }

  DirectoryTree& tree_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<std::size_t> next_{0};  // the next entry to claim
  // The lesser of end_ and failed_at_, for reading without the lock.
  std::atomic<std::size_t> stop_at_{kNone};
  std::size_t turn_ = 0;     // the next entry to prepare
  std::size_t renamed_ = 0;  // every entry before it is in place
  std::size_t end_ = kNone;
  std::size_t failed_at_ = kNone;
  bool failed_before_its_changes_ = false;
  std::string failure_;
  // Entries done, waiting for their turn to be renamed in (nullopt: nothing
  // to rename).
  std::map<std::size_t, std::optional<PreparedFile>> done_;
  // The prepared files not renamed in yet: how many there are of each
  // name as it reads (by path_hash), and how many went through a link
  // instead.
  std::unordered_map<std::uint64_t, std::size_t> waiting_names_;
  std::size_t through_links_ = 0;
  // Folders made by the entries not renamed in yet, walk by walk, with the
  // entry that made them, in the order made: those of entries after a
  // failed one are taken back.
  std::deque<std::pair<std::size_t, MadeFolders>> made_;
  // The version text, its turn passed, waiting for the end.
  std::optional<PreparedFile> version_text_;
  // Folders (device, inode) already rid of leftovers.
  std::set<std::pair<dev_t, ino_t>> cleaned_;
};

// One of the workers: a reader of its own over the archive's bytes, moved
// forward to each entry it claims.
class Worker {
 public:
  Worker(Reader reader, EntryOrder& order, const CentralNames& names)
      : reader_(std::move(reader)), order_(order), names_(names) {}

  // For the worker that read the first header to find the archive readable.
  void hold_first(archive_entry* entry) {
    held_ = entry;
    at_ = 1;
  }

  void run() {
    Utf8NamesOnThisThread utf8_names;
    while (auto index = order_.claim()) {
      archive_entry* entry = reach(*index);
      if (!entry) return;
      unpack(*index, entry);
    }
  }

 private:
  // The header of entry `index`, reading past the ones before it that the
  // other worker unpacks; nullptr at the archive's end or a failure
  // (recorded).
  archive_entry* reach(std::size_t index) {
    if (held_ && at_ == index + 1) return std::exchange(held_, nullptr);
    held_ = nullptr;
    for (;;) {
      archive_entry* entry = nullptr;
      const int status = archive_read_next_header(reader_.get(), &entry);
      const std::size_t here = at_++;
      if (status == ARCHIVE_EOF) {
        order_.end_at(here);
        return nullptr;
      }
      if (status < ARCHIVE_WARN) {
        order_.fail(here, reader_error(reader_.get()));
        return nullptr;
      }
      if (here == index) return entry;
    }
  }

  // One entry after the other, its first block would be read before its
  // folders and file are made: an unsupported method or an encrypted entry
  // fails there, and that failure is the one reported. Here the folders and
  // the file come first, so that the other worker can prepare the next
  // entry while this one is inflated; a failing first block then takes back
  // what this entry made.
  void unpack(std::size_t index, archive_entry* entry) {
    archive* reader = reader_.get();
    const char* raw_name = archive_entry_pathname(entry);
    if (!raw_name) return order_.fail(index, reader_error(reader));
    // The name as stored decides between folder and file: libarchive hands
    // out a name whose attributes say folder with a "/" added.
    const auto stored = names_.stored_form(raw_name);
    const bool skipped = !stored || !is_safe_entry_name(*stored);
    const std::string_view name = stored.value_or(std::string_view{});
    const bool folder = !skipped && name.ends_with('/');
    if (!skipped && !folder && archive_entry_filetype(entry) == AE_IFDIR && archive_entry_size(entry) > 0) {
      // libarchive gives no content for what its attributes call a folder;
      // an empty file in its place would pass for the whole entry.
      return order_.fail(index,
                         "Can't unpack \"" + utf8_lossy(name) + "\": it is marked as a folder but holds " +
                             std::to_string(archive_entry_size(entry)) + " bytes",
                         true);
    }
    std::expected<PreparedFile, std::string> prepared = std::unexpected(std::string());
    if (skipped) {
      order_.pass(index);
    } else if (folder) {
      order_.make_directory(index, name.substr(0, name.size() - 1));
    } else {
      prepared = order_.prepare_file(index, name);
    }
    auto first = next_block(reader);
    if (!first) {
      if (prepared) discard(*prepared);
      return order_.fail(index, first.error(), true);
    }
    if (skipped || folder) return order_.written(index, std::nullopt);
    if (!prepared) {
      if (!prepared.error().empty()) order_.fail(index, std::move(prepared.error()));
      return;
    }
    auto filled = fill(*prepared, entry, reader, *first, [&] { return order_.stopped_before(index); });
    if (!filled) {
      discard(*prepared);
      if (!filled.error().empty()) order_.fail(index, std::move(filled.error()));
      return;
    }
    order_.written(index, std::move(*prepared));
  }

  Reader reader_;
  EntryOrder& order_;
  const CentralNames& names_;
  archive_entry* held_ = nullptr;
  std::size_t at_ = 0;  // the index of the header the reader gives next
};

// Fails at once, before anything is written, when the entries' declared
// sizes add up to more than the destination's file system has free: a
// small archive that unpacks to far more (a bomb) is then bounded by the
// free space, and a disk that cannot take the cache is said so plainly.
// When the file system cannot tell its free space, unpacking goes on and
// a full disk fails the entry it meets.
std::expected<void, std::string> check_room(int destination, std::uint64_t needed) {
  struct statvfs disk {};
  if (::fstatvfs(destination, &disk) != 0) return {};
  const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
  if (needed <= free) return {};
  return std::unexpected("Not enough disk space for the game cache: " + byte_size_text(needed) + " needed, " +
                         byte_size_text(free) + " free");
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
                                              const std::filesystem::path& destination, UnpackWorkers workers) {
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
  Reader reader = std::move(owner->value());

  UniqueFd root(::open(destination.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return entry_failure(os_error_text(errno));
  DirectoryTree tree(root.release());

  // The first header call is where the reader loads the central directory,
  // and then opens the first entry. When the directory reads, a failure
  // there is that entry's, like any later entry's.
  archive_entry* first = nullptr;
  const int status = archive_read_next_header(reader.get(), &first);
  if (status == ARCHIVE_EOF) return {};
  const auto stored_names = CentralNames::read(archive_bytes);
  if (stored_names) {
    if (auto room = check_room(tree.root()->get(), stored_names->unpacked_size()); !room) return entry_failure(room.error());
  }
  if (status < ARCHIVE_WARN) return Failure(UnpackFailure{!stored_names, reader_error(reader.get())});
  if (!stored_names) return Failure(UnpackFailure{true, "Can't read the names of the central directory"});

  // Entries are independent, and inflating them is most of the work: a
  // second worker with a reader of its own takes every other entry it can
  // claim, while the order keeps the result that of one entry after the
  // other.
  EntryOrder order(tree);
  Worker first_worker(std::move(reader), order, *stored_names);
  first_worker.hold_first(first);
  std::optional<Worker> second_worker;
  if (workers == UnpackWorkers::two) {
    if (auto second_reader = open_reader(archive_bytes, &archive_read_support_format_zip_seekable);
        second_reader && *second_reader) {
      second_worker.emplace(std::move(second_reader->value()), order, *stored_names);
    }
  }
  std::thread second;
  if (second_worker) {
    try {
      second = std::thread([&] { second_worker->run(); });
    } catch (const std::system_error&) {
      // One worker does it all.
    }
  }
  first_worker.run();
  if (second.joinable()) second.join();
  if (auto failure = order.finish()) return entry_failure(std::move(*failure));
  return {};
}

}  // namespace razoriv
