/*
 * Appends one newline-terminated line to launcher.log in the launcher data directory, opening and
 * closing the file on every call.
 */
#include "launcher_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "file_io.hpp"
#include "paths.hpp"

namespace razoriv {

Result<> append_log_line(std::string_view message) {
  const auto path = launcher_data_dir() / "launcher.log";
  // O_APPEND places each write at the current end of the file. O_CREAT creates the file with 0666,
  // narrowed by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail("Failed to open log file: " + os_error_text(errno));

  std::string entry;
  entry.reserve(message.size() + 1);
  entry.append(message);
  entry.push_back('\n');

  ssize_t written;
  do {
    written = ::write(fd, entry.data(), entry.size());
  } while (written < 0 && errno == EINTR);
  // errno is saved before close, which may change it.
  const int write_errno = errno;
  ::close(fd);
  if (written < 0) return fail("Failed to write to log file: " + os_error_text(write_errno));
  // A short write is not retried. It is reported as no space left.
  if (static_cast<std::size_t>(written) != entry.size()) {
    return fail("Failed to write to log file: " + os_error_text(ENOSPC));
  }
  return {};
}

}  // namespace razoriv
