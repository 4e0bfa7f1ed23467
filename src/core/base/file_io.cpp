#include "base/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/temp_sibling.hpp"
#include "base/utf8_text.hpp"

namespace razoriv {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Result<> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string os_error_text(int error_number) {
  char buffer[256];
  const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return fail(os_error_text(errno));
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(file.fd, buffer, sizeof buffer);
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
  Fd file{temp->fd};
  auto cleanup_on_error = [&](std::string error) {
    ::unlink(temp->path.c_str());
    return fail(std::move(error));
  };
  if (auto written = write_all(file.fd, content); !written) return cleanup_on_error(written.error());
  if (::fsync(file.fd) != 0) return cleanup_on_error(os_error_text(errno));
  // The lock goes with the last descriptor; this one keeps it through the
  // rename, so no clean-up takes the file for a leftover meanwhile.
  Fd hold{::dup(file.fd)};
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) return cleanup_on_error(os_error_text(errno));
  if (::rename(temp->path.c_str(), path.c_str()) != 0) return cleanup_on_error(os_error_text(errno));
  return {};
}

bool is_valid_utf8(std::string_view text) {
  return is_well_formed_utf8(text);
}

}  // namespace razoriv
