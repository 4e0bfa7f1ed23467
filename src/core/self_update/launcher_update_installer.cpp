#include "self_update/launcher_update_installer.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "base/file_io.hpp"
#include "base/process_start.hpp"
#include "base/temp_sibling.hpp"
#include "base/unique_fd.hpp"
#include "self_update/download_url_check.hpp"

namespace razoriv {
namespace {

constexpr std::string_view kFolderName = "razoriv-launcher-update";
// Every installer saved in the folder is named so, whatever its version.
constexpr std::string_view kInstallerNameStart = "ZazivevAdizeroz-";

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
Result<UniqueFd> open_private_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder.parent_path(), ignored);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(temp_dir_error(errno));
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    int error = errno;
    // With O_DIRECTORY a link is reported as "not a directory"; name it for
    // what it is. The open above has already refused it either way.
    struct stat st {};
    if (error == ENOTDIR && ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) error = ELOOP;
    return fail(temp_dir_error(error));
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return fail(temp_dir_error(errno));
  if (st.st_uid != ::geteuid()) return fail(temp_dir_error(EPERM));
  // A folder left open to others by an older launcher is closed again, so
  // nobody can swap the installer between saving and starting it.
  if ((st.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0) return fail(temp_dir_error(errno));
  return dir;
}

// Written under a temporary name and renamed, so a crash never leaves half
// an installer under the name that gets started. The file is held until it
// has its name, so that no clean-up takes it for a leftover meanwhile.
Result<> write_file_in(int dir, const std::string& name, std::span<const unsigned char> bytes) {
  auto created = create_temp_sibling_at(dir, name);
  if (!created) return fail(save_error(created.error()));
  UniqueFd file = std::move(created->first);
  const std::string temp = std::move(created->second);
  auto discard = [&](int error_number) {
    ::unlinkat(dir, temp.c_str(), 0);
    return fail(save_error(error_number));
  };
  if (auto written = write_all(file.get(), bytes); !written) {
    ::unlinkat(dir, temp.c_str(), 0);
    return fail("Failed to save launcher update: " + written.error());
  }
  if (::fsync(file.get()) != 0) return discard(errno);
  const UniqueFd hold(::dup(file.get()));
  if (!file.close()) return discard(errno);
  // renameat replaces whatever has the final name, a planted link included,
  // without following it.
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return discard(errno);
  return {};
}

// The task's thread may block signals and the launcher ignores SIGPIPE; the
// opener and the installer start with the signal state the launcher was
// started with instead.
int spawn(const char* program, char* const argv[], bool search_path) {
  const ProcessStart start;
  pid_t pid = 0;
  return start.spawn(pid, program, argv, search_path);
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
  const std::string name = std::string(kInstallerNameStart) + std::string(version) + "." + std::string(extension);
  const auto folder = installer_folder();
  auto dir = open_private_folder(folder);
  if (!dir) return fail(dir.error());
  // What a download killed part-way left, of this version or another, goes
  // first; a file another launcher is writing is held, and stays.
  remove_stale_temp_siblings(dir->get(), [](std::string_view target) { return target.starts_with(kInstallerNameStart); });
  if (auto written = write_file_in(dir->get(), name, bytes); !written) return fail(written.error());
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
