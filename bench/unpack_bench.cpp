// The unpack phase of download_cache on its own: the archive is loaded into
// memory first, as the download leaves it, then unpacked into a directory.
// Prints the unpack time and the process's peak memory next to the archive
// size, for bench/unpack_bench.sh.
//
// Usage: unpack_bench ARCHIVE DESTINATION

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "cache/zip_unpack.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE DESTINATION\n", argv[0]);
    return 2;
  }
  // Sized once, as the download engine reserves the announced length.
  std::ifstream in(argv[1], std::ios::binary);
  std::error_code size_error;
  const auto size = std::filesystem::file_size(argv[1], size_error);
  std::vector<unsigned char> archive(size_error ? 0 : size);
  if (size_error || !in.read(reinterpret_cast<char*>(archive.data()), static_cast<std::streamsize>(archive.size()))) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }

  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  auto result = razoriv::unpack_zip(archive, argv[2]);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!result) {
    std::fprintf(stderr, "unpack failed: %s\n", result.error().message.c_str());
    return 1;
  }

  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto cpu = [](const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  const double mib = 1024.0 * 1024.0;
  std::printf("seconds=%.3f cpu=%.3f peak_rss_mib=%.1f archive_mib=%.1f\n", elapsed.count(), cpu(usage) - cpu(before),
              usage.ru_maxrss * 1024.0 / mib, static_cast<double>(archive.size()) / mib);
  return 0;
}
