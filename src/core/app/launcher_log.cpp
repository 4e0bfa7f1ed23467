#include "app/launcher_log.hpp"

#include <string>

#include "app/paths.hpp"
#include "base/file_io.hpp"

namespace razoriv {

Result<> append_log_line(std::string_view message) {
  const auto path = launcher_data_dir() / "launcher.log";
  const auto fd = open_regular_file_to_append(path);
  if (!fd) return fail("Failed to open log file: " + fd.error());

  std::string entry;
  entry.reserve(message.size() + 1);
  entry.append(message);
  entry.push_back('\n');

  // One write keeps an entry whole among other writers; a short one (a disk
  // or file-size limit reached mid-entry) gets the rest written after it, and
  // only a write that fails says why.
  if (auto written = write_all(fd->get(), entry); !written) {
    return fail("Failed to write to log file: " + written.error());
  }
  return {};
}

}  // namespace razoriv
