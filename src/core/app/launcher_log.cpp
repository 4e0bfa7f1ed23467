#include "app/launcher_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/paths.hpp"
#include "base/file_io.hpp"

namespace razoriv {

Result<> append_log_line(std::string_view message) {
  const auto path = launcher_data_dir() / "launcher.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail("Failed to open log file: " + os_error_text(errno));

  std::string entry;
  entry.reserve(message.size() + 1);
  entry.append(message);
  entry.push_back('\n');

  // One write keeps an entry whole among other writers; a short one (a disk
  // or file-size limit reached mid-entry) gets the rest written after it, and
  // only a write that fails says why.
  std::string_view rest = entry;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const int write_errno = errno;
      ::close(fd);
      return fail("Failed to write to log file: " + os_error_text(write_errno));
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  ::close(fd);
  return {};
}

}  // namespace razoriv
