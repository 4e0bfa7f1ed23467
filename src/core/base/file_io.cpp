#include "base/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/temp_sibling.hpp"
#include "base/unique_fd.hpp"

namespace razoriv {

Result<> write_all(int fd, std::string_view bytes, std::optional<off_t> offset) {
  while (!bytes.empty()) {
    const ssize_t n = offset ? ::pwrite(fd, bytes.data(), bytes.size(), *offset)
                             : ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    if (offset) *offset += n;
  }
  return {};
}

std::string os_error_text(int error_number) {
  char buffer[256];
  const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

namespace {

// What a file that is not a regular one is, for the message that refuses it.
std::string not_regular_text(mode_t mode) {
  const char* kind = "of an unknown kind";
  if (S_ISFIFO(mode)) kind = "a named pipe";
  if (S_ISCHR(mode)) kind = "a character device";
  if (S_ISBLK(mode)) kind = "a block device";
  if (S_ISSOCK(mode)) kind = "a socket";
  return std::string("not a regular file but ") + kind;
}

// Opened without blocking: a named pipe opened for reading would wait for a
// writer, and the type is only known for sure from the opened descriptor.
Result<std::pair<UniqueFd, struct stat>> open_without_blocking(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(not_regular_text(st.st_mode));
  return std::pair{std::move(file), st};
}

}  // namespace

std::optional<std::uint64_t> free_space(const std::filesystem::path& path) {
  struct statvfs disk {};
  if (::statvfs(path.c_str(), &disk) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (bytes > 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

Result<UniqueFd> open_regular_file(const std::filesystem::path& path) {
  auto opened = open_without_blocking(path);
  if (!opened) return fail(opened.error());
  UniqueFd file = std::move(opened->first);
  // A regular file never blocks; the flag only served the opening.
  if (const int flags = ::fcntl(file.get(), F_GETFL); flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

Result<UniqueFd> open_regular_file_to_append(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  struct stat st {};
  if (!file) {
    // A named pipe nobody reads refuses a non-blocking writer with ENXIO;
    // say what is there rather than "No such device or address".
    if (errno == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      return fail(not_regular_text(st.st_mode));
    }
    return fail(os_error_text(errno));
  }
  if (::fstat(file.get(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(not_regular_text(st.st_mode));
  if (const int flags = ::fcntl(file.get(), F_GETFL); flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

Result<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t most_bytes) {
  auto opened = open_without_blocking(path);
  if (!opened) return fail(opened.error());
  const auto& [file, st] = *opened;
  const auto too_large = [&](std::uint64_t size) {
    std::string text = "larger than " + size_text(most_bytes);
    if (size > most_bytes) text += " (" + std::to_string(size) + " bytes)";
    return fail(std::move(text));
  };
  const auto announced = static_cast<std::uint64_t>(st.st_size);
  if (announced > most_bytes) return too_large(announced);
  std::string content;
  content.reserve(static_cast<std::size_t>(announced));
  char buffer[65536];
  for (;;) {
    // One byte past the ceiling tells a file that grew meanwhile.
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, most_bytes + 1 - content.size()));
    const ssize_t n = ::read(file.get(), buffer, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > most_bytes) return too_large(0);
  }
  return content;
}

Result<> replace_file_atomically(const std::filesystem::path& path, std::string_view content) {
  // What an earlier save killed part-way left beside the file goes first.
  remove_stale_temp_siblings(path);
  auto temp = create_temp_sibling(path);
  if (!temp) return fail(os_error_text(temp.error()));
  UniqueFd file = std::move(temp->fd);
  auto cleanup_on_error = [&](std::string error) {
    ::unlink(temp->path.c_str());
    return fail(std::move(error));
  };
  if (auto written = write_all(file.get(), content); !written) return cleanup_on_error(written.error());
  if (::fsync(file.get()) != 0) return cleanup_on_error(os_error_text(errno));
  // The lock goes with the last descriptor; this one keeps it through the
  // rename, so no clean-up takes the file for a leftover meanwhile.
  const UniqueFd hold(::dup(file.get()));
  if (!file.close()) return cleanup_on_error(os_error_text(errno));
  if (::rename(temp->path.c_str(), path.c_str()) != 0) return cleanup_on_error(os_error_text(errno));
  return {};
}

}  // namespace razoriv
