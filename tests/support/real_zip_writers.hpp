#pragma once

// Archives written by real ZIP writers from a folder made on the spot, and
// a file-by-file picture of a folder to compare an unpacked tree with its
// source. The writers are the ones players' caches come from: Info-ZIP's
// zip (seekable with -fd, and to a pipe), Python's zipfile and Java's
// ZipOutputStream writing to a pipe. All of them write data descriptors.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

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
inline const ZipWriter kZipPipe{"zip_to_pipe", "zip -q -r - . | cat > '{out}'", "zip"};
inline const ZipWriter kPythonPipe{"python_to_pipe", "python3 '{data}/zip_stream_writer.py' . | cat > '{out}'", "python3"};
inline const ZipWriter kJavaPipe{"java_to_pipe", "java '{data}/ZipStreamWriter.java' . | cat > '{out}'", "java"};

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

}  // namespace razoriv::test
