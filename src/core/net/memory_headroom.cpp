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

// The groups /proc/self/cgroup names: the cgroup v2 one ("0::/path") and
// the one of cgroup v1's memory controller ("4:memory:/path", or with the
// controllers mounted together "3:cpuset,memory:/path"); empty where none.
struct Membership {
  std::string v2;
  std::string v1_memory;
};

Membership membership(const fs::path& proc) {
  std::ifstream file(proc / "self" / "cgroup");
  Membership groups;
  for (std::string line; std::getline(file, line);) {
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    if (line.starts_with("0::")) {
      groups.v2 = std::move(path);
      continue;
    }
    std::istringstream names(controllers);
    for (std::string name; std::getline(names, name, ',');) {
      if (name == "memory") groups.v1_memory = path;
    }
  }
  return groups;
}

// The least room under the limits of the group `group` and each of its
// parents up to `root`, where `limit_room` tells the room one folder's limit
// leaves (nothing: no limit there). The walk starts at the root: in a
// container the root is the container's own group, and the path the host
// knows it by leads nowhere.
std::uint64_t room_along(const fs::path& root, const std::string& group,
                         std::optional<std::uint64_t> (*limit_room)(const fs::path&)) {
  std::uint64_t room = kUnlimited;
  fs::path dir = root;
  auto at = [&] {
    if (auto here = limit_room(dir)) room = std::min(room, *here);
  };
  at();
  for (const fs::path& part : fs::path(group).relative_path()) {
    if (part.empty() || part == "." || part == "..") break;
    dir /= part;
    at();
  }
  return room;
}

// The room a cgroup v2 folder's limit leaves: memory.max less the anonymous
// memory charged under it. "max" is no number: no limit at this level.
std::optional<std::uint64_t> v2_limit_room(const fs::path& dir) {
  std::ifstream max_file(dir / "memory.max");
  std::uint64_t limit = 0;
  if (!(max_file >> limit)) return std::nullopt;
  const std::uint64_t anon = field(dir / "memory.stat", "anon ").value_or(0);
  return limit > anon ? limit - anon : 0;
}

// The same for cgroup v1's memory controller, where no limit reads as a
// number near 2^63. total_rss is the anonymous memory of the group and the
// groups below it; without it, the whole usage counts, page cache and all.
std::optional<std::uint64_t> v1_limit_room(const fs::path& dir) {
  std::ifstream limit_file(dir / "memory.limit_in_bytes");
  std::uint64_t limit = 0;
  if (!(limit_file >> limit)) return std::nullopt;
  std::optional<std::uint64_t> used = field(dir / "memory.stat", "total_rss ");
  if (!used) {
    std::ifstream usage(dir / "memory.usage_in_bytes");
    std::uint64_t bytes = 0;
    if (usage >> bytes) used = bytes;
  }
  const std::uint64_t taken = used.value_or(0);
  return limit > taken ? limit - taken : 0;
}

// The room under the memory limits from the process's own group up to the
// root, in whichever cgroup version sets them. File cache counts as room,
// as the kernel drops it before it ends a process.
std::uint64_t cgroup_room(const fs::path& proc, const fs::path& cgroup_root) {
  const Membership groups = membership(proc);
  std::uint64_t room = kUnlimited;
  if (!groups.v2.empty()) room = std::min(room, room_along(cgroup_root, groups.v2, v2_limit_room));
  if (!groups.v1_memory.empty()) {
    room = std::min(room, room_along(cgroup_root / "memory", groups.v1_memory, v1_limit_room));
  }
  return room;
}

}  // namespace

std::uint64_t memory_headroom(const KernelMemoryFiles& files) {
  std::uint64_t machine = physical_memory();
  if (auto available = field(files.proc / "meminfo", "MemAvailable:")) {
    machine = (*available + field(files.proc / "meminfo", "SwapFree:").value_or(0)) * 1024;
  }
  return std::min(machine, cgroup_room(files.proc, files.cgroup_root));
}

std::uint64_t download_ceiling(std::uint64_t headroom) {
  const std::uint64_t left = std::max(headroom / 8, kLeastLeftBeside);
  return headroom > left ? headroom - left : 0;
}

}  // namespace razoriv
