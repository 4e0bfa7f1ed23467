// Two workers against one entry after the other, on many small random
// archives whose names meet each other: the same tree and the same failure.

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "cache/zip_unpack.hpp"
#include "real_zip_writers.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;

struct RandomEntry {
  std::string name;  // folders end in "/"
  std::string content;
};

// The archive minizip's writer (zlib's contrib) makes of `entries`, in
// their order, each deflated.
std::string minizip_archive(const std::vector<RandomEntry>& entries) {
  test::TempDir work;
  const auto path = work.path() / "archive.zip";
  std::unique_ptr<void, void (*)(zipFile)> zip(zipOpen64(path.c_str(), APPEND_STATUS_CREATE),
                                               [](zipFile z) { zipClose(z, nullptr); });
  EXPECT_TRUE(zip);
  if (!zip) return {};
  for (const auto& e : entries) {
    zip_fileinfo info{};
    if (e.name.ends_with('/')) info.external_fa = 0x10;
    EXPECT_EQ(zipOpenNewFileInZip64(zip.get(), e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1, 0),
              ZIP_OK);
    if (!e.content.empty()) {
      EXPECT_EQ(zipWriteInFileInZip(zip.get(), e.content.data(), static_cast<unsigned>(e.content.size())), ZIP_OK);
    }
    EXPECT_EQ(zipCloseFileInZip(zip.get()), ZIP_OK);
  }
  EXPECT_EQ(zipClose(zip.release(), nullptr), ZIP_OK);
  return test::slurp(path);
}

// A big entry first, which keeps one worker inflating while the other goes
// ahead, then a few entries named from a small alphabet with "..", so that
// files, folders and walks through them meet.
std::vector<RandomEntry> random_entries(unsigned seed, const std::string& big) {
  std::mt19937 rng(seed);
  const char* parts[] = {"A", "B", "..", "x"};
  std::vector<RandomEntry> entries{{"big.bin", big}};
  const int count = 6 + static_cast<int>(rng() % 15);
  for (int i = 0; i < count; ++i) {
    std::string name;
    const int depth = 1 + static_cast<int>(rng() % 4);
    for (int d = 0; d < depth; ++d) {
      if (d > 0) name += '/';
      name += parts[rng() % 4];
    }
    const bool folder = rng() % 3 == 0;
    entries.push_back({folder ? name + "/" : name, folder ? "" : "entry " + std::to_string(i)});
  }
  return entries;
}

std::string describe(const std::vector<RandomEntry>& entries) {
  std::string text;
  for (const auto& e : entries) text += " [" + (e.content.size() > 100 ? "big.bin" : e.name) + "]";
  return text;
}

struct Outcome {
  std::string result;  // "ok" or the failure's text
  std::map<std::string, std::string> tree;
};

Outcome unpacked(const std::string& archive, UnpackWorkers workers) {
  test::TempDir dir;
  const auto game = dir.path() / "game";
  fs::create_directories(game);
  const std::span bytes(reinterpret_cast<const unsigned char*>(archive.data()), archive.size());
  auto result = unpack_zip(bytes, game, workers);
  return {result ? "ok" : result.error().message, test::tree_of(game)};
}

TEST(UnpackWorkersDiffer, NeverFromOneEntryAfterTheOther) {
  const auto text = [](std::size_t size) {
    std::string big(size, '\0');
    std::mt19937 rng(1);
    for (auto& c : big) c = "tile sprite map\n"[rng() % 16];
    return big;
  };
  const std::string big = text(1 << 20);
  const std::string bigger = text(4 << 20);

  // The cases found first, a few times over with a longer first entry: the
  // folder walk of the third entry passes through the name of the second,
  // a file still to be renamed in.
  std::vector<std::vector<RandomEntry>> archives;
  for (int again = 0; again < 3; ++again) {
    archives.push_back({{"big.bin", bigger}, {"A", "a file"}, {"A/../x.txt", "x"}, {"y.txt", "y"}});
    archives.push_back({{"big.bin", bigger}, {"A", "a file"}, {"A/../B/", ""}, {"y.txt", "y"}});
  }
  for (unsigned seed = 0; seed < 150; ++seed) archives.push_back(random_entries(seed, big));

  int differ = 0;
  for (std::size_t i = 0; i < archives.size(); ++i) {
    const std::string archive = minizip_archive(archives[i]);
    const Outcome one = unpacked(archive, UnpackWorkers::one);
    const Outcome two = unpacked(archive, UnpackWorkers::two);
    if (one.result != two.result || one.tree != two.tree) {
      ++differ;
      ADD_FAILURE() << "archive " << i << ":" << describe(archives[i]) << "\n  one after the other: " << one.result
                    << "\n  two workers: " << two.result << "\n"
                    << test::tree_difference(two.tree, one.tree);
    }
  }
  EXPECT_EQ(differ, 0);
}

}  // namespace
}  // namespace razoriv
