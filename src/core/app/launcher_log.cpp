#include "app/launcher_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/paths.hpp"
#include "base/file_io.hpp"
#include "base/unique_fd.hpp"

namespace razoriv {

Result<> append_log_line(std::string_view message) {
  const auto path = launcher_data_dir() / "launcher.log";
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return fail("Failed to open log file: " + os_error_text(errno));

  std::string entry;
  entry.reserve(message.size() + 1);
  entry.append(message);
  entry.push_back('\n');

  // One write keeps an entry whole among other writers; a short one (a disk
  // or file-size limit reached mid-entry) gets the rest written after it, and
  // only a write that fails says why.
  if (auto written = write_all(fd.get(), entry); !written) {
    return fail("Failed to write to log file: " + written.error());
  }
  return {};
}

}  // namespace razoriv
