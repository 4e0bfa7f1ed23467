/*
 * Names, creates, locks and clears away temporary files beside a target, named as the target's
 * name, ".tmp-", then process id, counter and a random number joined by hyphens. A writer takes an
 * exclusive flock as soon as it opens its file. The clean-up removes a file only when it can take
 * that lock without waiting. Creation checks the link count after locking, since a clean-up that
 * locked first may have unlinked the file.
 */
#include "base/temp_sibling.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <string>

#include "base/unique_handle.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMark = ".tmp-";

bool is_digit_run(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The random part is masked to its low 24 bits, at most 16777215; pid and counter make names vary
// between processes and between calls.
std::string temp_sibling_name(std::string_view target_name) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::string(target_name) + std::string(kMark) + std::to_string(::getpid()) + "-" +
         std::to_string(counter++) + "-" + std::to_string(rng() & 0xffffff);
}

fs::path temp_sibling_path(const fs::path& target) {
  return target.parent_path() / temp_sibling_name(target.filename().string());
}

// Exactly three non-empty digit runs joined by two hyphens must follow the mark: for "a.jar",
// "a.jar.tmp-12-0-345" passes, while "a.jar.tmp-12-0" and "a.jar.tmp-12--3" fail.
bool is_temp_sibling_name(std::string_view name, std::string_view target_name) {
  if (target_name.empty() || !name.starts_with(target_name)) return false;
  name.remove_prefix(target_name.size());
  if (!name.starts_with(kMark)) return false;
  name.remove_prefix(kMark.size());
  for (int run = 0; run < 3; ++run) {
    const auto hyphen = name.find('-');
    const bool last = run == 2;
    if (last != (hyphen == std::string_view::npos)) return false;
    if (!is_digit_run(name.substr(0, hyphen))) return false;
    if (!last) name.remove_prefix(hyphen + 1);
  }
  return true;
}

// Blocks for an exclusive lock, retrying only when a signal interrupts; any other failure returns
// with the file unlocked.
void hold_temp_file(int fd) {
  // Waits only while a clean-up holds the file for a moment to remove it.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// Tries at most eleven names (attempts 0 to 10) before failing with ENOENT; any other failure ends
// the loop at once.
std::expected<TempSibling, int> create_temp_sibling(const fs::path& target, int extra_flags, mode_t mode) {
  // A clean-up that met the new file before its lock was taken has removed
  // it by the time the lock is ours; the next name will do.
  for (int attempt = 0;; ++attempt) {
    TempSibling temp{.path = temp_sibling_path(target)};
    temp.fd.reset(::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | extra_flags, mode));
    if (!temp.fd) {
      const int error = errno;
      // O_DIRECT is refused only once the file exists; O_EXCL says it is ours.
      if (error == EINVAL) ::unlink(temp.path.c_str());
      return std::unexpected(error);
    }
    hold_temp_file(temp.fd.get());
    struct stat st {};
    if (::fstat(temp.fd.get(), &st) != 0) {
      const int error = errno;
      temp.fd.reset();
      ::unlink(temp.path.c_str());
      return std::unexpected(error);
    }
    // A link count of zero means a clean-up removed the name between open and lock; leaving the
    // loop body closes that descriptor.
    if (st.st_nlink > 0) return temp;
    if (attempt == 10) return std::unexpected(ENOENT);
  }
}

std::expected<std::pair<UniqueFd, std::string>, int> create_temp_sibling_at(int folder, std::string_view target_name,
                                                                             mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    std::string name = temp_sibling_name(target_name);
    UniqueFd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return std::unexpected(errno);
    hold_temp_file(fd.get());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
      const int error = errno;
      fd.reset();
      ::unlinkat(folder, name.c_str(), 0);
      return std::unexpected(error);
    }
    if (st.st_nlink > 0) return std::pair{std::move(fd), std::move(name)};
    if (attempt == 10) return std::unexpected(ENOENT);
  }
}

void remove_stale_temp_siblings(const fs::path& target) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const UniqueFd folder_fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) return;
  remove_stale_temp_siblings(folder_fd.get(), target.filename().string());
}

void remove_stale_temp_siblings(int folder, std::string_view target_name) {
  remove_stale_temp_siblings(folder, [target_name](std::string_view target) { return target == target_name; });
}

void remove_stale_temp_siblings(int folder, const std::function<bool(std::string_view)>& is_target) {
  // Reopened readable, since the descriptor passed in may be an O_PATH one, which cannot be
  // listed.
  const UniqueFd folder_fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) return;
  const int dir = folder_fd.get();
  // The listing gets a descriptor of its own; `dir` stays for the *at calls.
  UniqueFd listed(::dup(dir));
  const UniqueHandle<DIR, ::closedir> listing(listed ? ::fdopendir(listed.get()) : nullptr);
  if (!listing) return;
  (void)listed.release();  // the listing closes it now
  const uid_t me = ::geteuid();
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    // The last mark splits the name, so a target whose own name contains ".tmp-" still matches its
    // leftovers.
    const auto mark = name.rfind(kMark);
    if (mark == std::string_view::npos || !is_target(name.substr(0, mark))) continue;
    if (!is_temp_sibling_name(name, name.substr(0, mark))) continue;
    struct stat seen {};
    // Symbolic links are not followed, so a link named like a leftover fails the regular-file
    // check.
    if (::fstatat(dir, entry->d_name, &seen, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(seen.st_mode) || seen.st_uid != me) continue;
    // O_NONBLOCK keeps the open from waiting should a FIFO have taken the name since the check.
    const UniqueFd file(::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) continue;
    struct stat opened {};
    // Held by a writer at work: not a leftover.
    if (::fstat(file.get(), &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino &&
        ::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
      // Still the file the name had when it was looked at, so the name
      // removed is the leftover's own.
      struct stat now {};
      // A name that now leads to another file was replaced after the open and is left alone.
      if (::fstatat(dir, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == opened.st_dev &&
          now.st_ino == opened.st_ino) {
        ::unlinkat(dir, entry->d_name, 0);
      }
    }
  }
}

}  // namespace razoriv
