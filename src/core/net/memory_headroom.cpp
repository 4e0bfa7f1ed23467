#include "net/memory_headroom.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

namespace razoriv {
namespace {

namespace fs = std::filesystem;
constexpr auto kUnlimited = std::numeric_limits<std::uint64_t>::max();

std::uint64_t physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : kUnlimited;
}

// The number after `key` on the line that starts with it, in a file of
// "key value" lines (memory.stat) or "Key:   value kB" lines (meminfo).
std::optional<std::uint64_t> field(const fs::path& file, const std::string& key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(key)) continue;
    std::istringstream rest(line.substr(key.size()));
    std::uint64_t value = 0;
    if (rest >> value) return value;
  }
  return std::nullopt;
}

// Room under the memory limits from the process's own group up to the
// root: each limit less the anonymous memory charged under it. File cache
// counts as room, as the kernel drops it before it ends a process.
std::uint64_t cgroup_room(const fs::path& proc, const fs::path& cgroup_root) {
  std::ifstream membership(proc / "self" / "cgroup");
  std::string group;
  for (std::string line; std::getline(membership, line);) {
    if (line.starts_with("0::/")) group = line.substr(4);
  }
  std::uint64_t room = kUnlimited;
  fs::path dir = cgroup_root;
  auto limit_room = [&] {
    std::ifstream max_file(dir / "memory.max");
    std::uint64_t limit = 0;
    if (max_file >> limit) {  // "max" is no number: no limit at this level
      const std::uint64_t anon = field(dir / "memory.stat", "anon ").value_or(0);
      room = std::min(room, limit > anon ? limit - anon : 0);
    }
  };
  limit_room();
  for (const fs::path& part : fs::path(group)) {
    if (part.empty() || part == "." || part == "..") break;
    dir /= part;
    limit_room();
  }
  return room;
}

}  // namespace

std::uint64_t memory_headroom(const fs::path& proc, const fs::path& cgroup_root) {
  std::uint64_t machine = physical_memory();
  if (auto available = field(proc / "meminfo", "MemAvailable:")) {
    machine = (*available + field(proc / "meminfo", "SwapFree:").value_or(0)) * 1024;
  }
  return std::min(machine, cgroup_room(proc, cgroup_root));
}

}  // namespace razoriv
