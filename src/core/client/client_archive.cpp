#include "client/client_archive.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/file_io.hpp"
#include "net/download.hpp"

namespace razoriv {

bool is_valid_client_archive(const std::filesystem::path& path) {
  // Not read whole, so no ceiling: a client may be large. A named pipe or a
  // device is no archive, and is not waited for.
  const auto fd = open_regular_file(path);
  if (!fd) return false;
  std::array<unsigned char, 4> head{};
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd->get(), head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == head.size() && has_zip_signature(head);
}

}  // namespace razoriv
