#pragma once

// Archives written by real ZIP writers from a folder made on the spot, and
// a file-by-file picture of a folder to compare an unpacked tree with its
// source. The writers are the ones players' caches come from: Info-ZIP's
// zip (seekable with -fd, and to a pipe), Python's zipfile and Java's
// ZipOutputStream writing to a pipe. All of them write data descriptors.

#include <gtest/gtest.h>
#include <unzip.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "test_env.hpp"

namespace razoriv::test {

// A folder tree of `files` files in nested folders: mostly poorly
// compressible bytes of varied sizes, some text, some empty, one per folder
// level so every writer also records folders.
inline void make_source_tree(const std::filesystem::path& root, int files, unsigned seed = 7) {
  std::mt19937 rng(seed);
  for (int i = 0; i < files; ++i) {
    const auto folder = root / ("d" + std::to_string(i % 7)) / ("e" + std::to_string(i % 3));
    std::filesystem::create_directories(folder);
    std::string content;
    if (i % 11 == 0) {
      content = "";  // empty files are entries too
    } else if (i % 3 == 0) {
      for (int k = 0; k < 40 + i; ++k) content += "tile sprite map " + std::to_string(k) + "\n";
    } else {
      content.resize(static_cast<std::size_t>(rng() % 9000));
      for (auto& c : content) c = static_cast<char>(rng());
    }
    spit(folder / ("f" + std::to_string(i) + (i % 3 == 0 ? ".txt" : ".bin")), content);
  }
  spit(root / "cache_version.txt", "5\n");
}

struct ZipWriter {
  const char* name;
  // Shell command run in the source folder; {out} is the archive path,
  // {data} the test data folder.
  const char* command;
  const char* needs;  // a program that must be on PATH
};

inline const ZipWriter kZipFd{"zip_fd", "zip -q -r -fd '{out}' .", "zip"};
inline const ZipWriter kZipToFile{"zip", "zip -q -r '{out}' .", "zip"};
inline const ZipWriter kZipPipe{"zip_to_pipe", "zip -q -r - . | cat > '{out}'", "zip"};
inline const ZipWriter kPythonPipe{"python_to_pipe", "python3 '{data}/zip_stream_writer.py' . | cat > '{out}'", "python3"};
inline const ZipWriter kJavaPipe{"java_to_pipe", "java '{data}/ZipStreamWriter.java' . | cat > '{out}'", "java"};
// The site's caches start with their version text. Python's and Java's
// writers above put it first by themselves (a folder's files before its
// folders, in name order); zip is told to.
inline const ZipWriter kZipFdVersionFirst{"zip_fd", "zip -q -r -fd '{out}' cache_version.txt .", "zip"};

inline bool on_path(const std::string& program) {
  return std::system(("command -v '" + program + "' >/dev/null 2>&1").c_str()) == 0;
}

inline std::string replace_all(std::string text, const std::string& key, const std::string& value) {
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

// The archive bytes `writer` makes of `folder`; extra arguments go to the
// end of the command.
inline std::string zip_with(const ZipWriter& writer, const std::filesystem::path& folder, const std::string& extra = "") {
  TempDir work;
  const auto out = work.path() / "archive.zip";
  std::string command = replace_all(replace_all(writer.command, "{out}", out.string()), "{data}", RAZORIV_TEST_DATA);
  if (!extra.empty()) command = replace_all(command, " . ", " . " + extra + " ");
  const int status = std::system(("cd '" + folder.string() + "' && " + command).c_str());
  EXPECT_EQ(status, 0) << command;
  return slurp(out);
}

// What Info-ZIP's zip on Windows makes of `folder`: the Linux writer's
// archive rewritten into the Windows layout (code page 437 names, the
// UTF-8 ones in Unicode Path extra fields) by
// tests/data/windows_info_zip_layout.py, which says what it changes and
// what each `variant` bends.
inline std::string zip_in_windows_layout(const std::filesystem::path& folder, const std::string& variant = "windows") {
  const std::string linux_archive = zip_with(kZipToFile, folder);
  TempDir work;
  spit(work.path() / "linux.zip", linux_archive);
  const std::string command = "python3 '" RAZORIV_TEST_DATA "/windows_info_zip_layout.py' '" +
                              (work.path() / "linux.zip").string() + "' '" + (work.path() / "windows.zip").string() +
                              "' " + variant;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return slurp(work.path() / "windows.zip");
}

struct StoredEntry {
  std::string name;  // as stored; folders end in "/"
  std::uint32_t crc = 0;
};

// The entries of `archive` in the order of its central directory, as
// minizip reads them.
inline std::vector<StoredEntry> stored_entries(const std::string& archive) {
  TempDir work;
  const auto path = work.path() / "archive.zip";
  spit(path, archive);
  std::vector<StoredEntry> entries;
  const std::unique_ptr<void, int (*)(unzFile)> zip(unzOpen64(path.c_str()), &unzClose);
  EXPECT_TRUE(zip) << "minizip cannot read the archive";
  if (!zip) return entries;
  for (int status = unzGoToFirstFile(zip.get()); status == UNZ_OK; status = unzGoToNextFile(zip.get())) {
    unz_file_info64 info{};
    char name[1 << 16];
    if (unzGetCurrentFileInfo64(zip.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    entries.push_back({std::string(name, info.size_filename), static_cast<std::uint32_t>(info.crc)});
  }
  return entries;
}

// `archive` with every copy of `crc` (the local header's, the data
// descriptor's, the central directory's) turned into another value: the
// entry then reads through to its end and fails its check there, as a
// damaged transfer or disk would make it. Three copies at most: a fourth
// would be a look-alike in some content, and the archive is refused.
inline std::string with_wrong_crc(std::string archive, std::uint32_t crc) {
  std::string stored(4, '\0');
  for (int i = 0; i < 4; ++i) stored[i] = static_cast<char>((crc >> (8 * i)) & 0xff);
  std::string wrong = stored;
  wrong[0] = static_cast<char>(wrong[0] ^ 0x5a);
  int copies = 0;
  for (auto at = archive.find(stored); at != std::string::npos; at = archive.find(stored, at + 4)) {
    archive.replace(at, 4, wrong);
    ++copies;
  }
  EXPECT_GE(copies, 1);
  EXPECT_LE(copies, 3) << "the CRC also appears in some content: choose another entry";
  return archive;
}

// Relative path -> content for every regular file, "path/" -> "" for every
// folder; anything else is recorded as "?" so it shows in a comparison.
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    const auto relative = std::filesystem::relative(item.path(), root).string();
    if (item.is_symlink()) {
      tree[relative] = "?link";
    } else if (item.is_directory()) {
      tree[relative + "/"] = "";
    } else if (item.is_regular_file()) {
      tree[relative] = slurp(item.path());
    } else {
      tree[relative] = "?other";
    }
  }
  return tree;
}

// The paths where two pictures of a tree differ, a few of them, for a
// failure message.
inline std::string tree_difference(const std::map<std::string, std::string>& now,
                                   const std::map<std::string, std::string>& expected) {
  std::string text;
  int shown = 0;
  auto note = [&](const std::string& path, const char* what) {
    if (shown++ < 12) text += "  " + path + ": " + what + "\n";
  };
  for (const auto& [path, content] : now) {
    const auto other = expected.find(path);
    if (other == expected.end()) {
      note(path, "not expected");
    } else if (other->second != content) {
      note(path, "other content");
    }
  }
  for (const auto& [path, content] : expected) {
    if (!now.contains(path)) note(path, "missing");
  }
  return std::to_string(shown) + " paths differ\n" + text;
}

}  // namespace razoriv::test
