#include "self_update/launcher_update_installer.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "base/file_io.hpp"
#include "self_update/download_url_check.hpp"

extern char** environ;

namespace razoriv {
namespace {

constexpr std::string_view kFolderName = "razoriv-launcher-update";

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string temp_dir_error(int error_number) { return "Failed to create temp dir: " + os_error_text(error_number); }
std::string save_error(int error_number) { return "Failed to save launcher update: " + os_error_text(error_number); }

// A version is pasted into a file name and a log line; one that could point
// the name into another directory, or break the line (a line feed would
// start a forged entry), is refused before anything is written.
bool unsafe_in_a_name(std::string_view version) {
  if (version == "." || version == "..") return true;
  return std::ranges::any_of(version, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '/' || byte < 0x20 || byte == 0x7f;
  });
}

// Opens the update folder, creating it private. The folder lives in a
// directory shared with other users, who could have planted it first, as a
// link to somewhere else or as their own directory.
Result<int> open_private_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder.parent_path(), ignored);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(temp_dir_error(errno));
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    // With O_DIRECTORY a link is reported as "not a directory"; name it for
    // what it is. The open above has already refused it either way.
    struct stat st {};
    if (error == ENOTDIR && ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) error = ELOOP;
    return fail(temp_dir_error(error));
  }
  Fd dir{fd};
  struct stat st {};
  if (::fstat(dir.fd, &st) != 0) return fail(temp_dir_error(errno));
  if (st.st_uid != ::geteuid()) return fail(temp_dir_error(EPERM));
  // A folder left open to others by an older launcher is closed again, so
  // nobody can swap the installer between saving and starting it.
  if ((st.st_mode & 077) != 0 && ::fchmod(dir.fd, 0700) != 0) return fail(temp_dir_error(errno));
  dir.fd = -1;
  return fd;
}

Result<> write_all(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::string temporary_name(std::string_view final_name) {
  static std::atomic<unsigned> counter{0};
  return "." + std::string(final_name) + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Written under a temporary name and renamed, so a crash never leaves half
// an installer under the name that gets started.
Result<> write_file_in(int dir, const std::string& name, std::span<const unsigned char> bytes) {
  const std::string temp = temporary_name(name);
  Fd file{::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
  if (file.fd < 0) return fail(save_error(errno));
  auto discard = [&](int error_number) {
    ::unlinkat(dir, temp.c_str(), 0);
    return fail(save_error(error_number));
  };
  if (auto written = write_all(file.fd, bytes); !written) {
    ::unlinkat(dir, temp.c_str(), 0);
    return fail("Failed to save launcher update: " + written.error());
  }
  if (::fsync(file.fd) != 0) return discard(errno);
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) return discard(errno);
  // renameat replaces whatever has the final name, a planted link included,
  // without following it.
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return discard(errno);
  return {};
}

// The task's thread may block signals and the launcher ignores SIGPIPE; the
// opener and the installer start with neither.
int spawn(const char* program, char* const argv[], bool search_path) {
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t none, pipe;
  ::sigemptyset(&none);
  ::sigemptyset(&pipe);
  ::sigaddset(&pipe, SIGPIPE);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &pipe);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int error = search_path ? ::posix_spawnp(&pid, program, nullptr, &attr, argv, environ)
                                : ::posix_spawn(&pid, program, nullptr, &attr, argv, environ);
  ::posix_spawnattr_destroy(&attr);
  return error;
}

}  // namespace

std::string installer_extension(std::string_view url) {
  const std::string lower = ascii_lower(url);
  if (lower.find(".msi") != std::string::npos) return "msi";
  if (lower.find(".dmg") != std::string::npos) return "dmg";
  if (lower.find(".appimage") != std::string::npos) return "AppImage";
  if (lower.find(".deb") != std::string::npos) return "deb";
  return "exe";
}

bool digests_match(std::string_view expected, std::string_view actual) {
  return expected.size() == actual.size() && ascii_lower(expected) == ascii_lower(actual);
}

std::filesystem::path installer_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::filesystem::path base = tmpdir && *tmpdir ? tmpdir : "/tmp";
  return base / kFolderName;
}

Result<std::filesystem::path> save_installer(std::string_view version, std::string_view extension,
                                             std::span<const unsigned char> bytes) {
  if (unsafe_in_a_name(version)) return fail(save_error(EINVAL));
  const std::string name = "ZazivevAdizeroz-" + std::string(version) + "." + std::string(extension);
  const auto folder = installer_folder();
  auto dir = open_private_folder(folder);
  if (!dir) return fail(dir.error());
  Fd dir_fd{*dir};
  if (auto written = write_file_in(dir_fd.fd, name, bytes); !written) return fail(written.error());
  return folder / name;
}

Result<> start_installer(const std::filesystem::path& installer) {
  std::string opener = "xdg-open";
  std::string file = installer.string();
  char* opener_argv[] = {opener.data(), file.data(), nullptr};
  if (spawn(opener.c_str(), opener_argv, true) == 0) return {};
  char* installer_argv[] = {file.data(), nullptr};
  if (int error = spawn(file.c_str(), installer_argv, false); error != 0) {
    return fail("Failed to start launcher installer: " + os_error_text(error));
  }
  return {};
}

}  // namespace razoriv
