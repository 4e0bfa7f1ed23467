#include "base/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(os_error_text(errno));
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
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
