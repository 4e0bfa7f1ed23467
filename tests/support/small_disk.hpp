#pragma once

// A full disk, made on purpose: a forked child sees one folder as a new,
// empty tmpfs of a few pages, and runs its piece of the test there. The
// child has a mount namespace of its own, so the mount ends with it and no
// other process ever sees it. Mounting needs the privilege to (CI runs the
// tests as root); without it the reply starts with "skip: " and the test
// says why it skips.

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "forked_run.hpp"

namespace razoriv::test {

constexpr std::uint64_t kPage = 4096;

// The pages a file of `bytes` bytes takes on a tmpfs.
inline std::uint64_t pages_for(std::uint64_t bytes) { return (bytes + kPage - 1) / kPage; }

inline ForkedRun run_on_small_disk(const std::filesystem::path& folder, std::uint64_t pages,
                                   const std::function<std::string()>& work,
                                   std::chrono::seconds deadline = std::chrono::seconds(60)) {
  std::filesystem::create_directories(folder);
  return run_forked(
      [&]() -> std::string {
        const auto refused = [](const char* step) { return std::string("skip: ") + step + ": " + std::strerror(errno); };
        if (::unshare(CLONE_NEWNS) != 0) return refused("a mount namespace of its own");
        // Nothing mounted here may reach the namespace it came from.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return refused("private mounts");
        const std::string size = "size=" + std::to_string(pages * kPage) + ",mode=0755";
        if (::mount("razoriv-small-disk", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) != 0) {
          return refused("a tmpfs");
        }
        return work();
      },
      deadline);
}

}  // namespace razoriv::test
