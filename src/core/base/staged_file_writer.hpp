#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace razoriv {

// A file while it is written, straight from bytes in memory as they arrive
// ("client.jar" from the downloaded body): a file without a name in the
// target's directory, so a download that fails, or a launcher closed
// mid-download, leaves nothing behind. It gets its name only on commit().
// Where the file system has no unnamed files, a temporary sibling stands
// in, removed on every failure the process lives through; one left by a
// process that did not live through it goes when the next writer of the
// same target starts (see temp_sibling.hpp).
//
// How the bytes of a StagedFileWriter reach the disk.
enum class WriteThrough {
  // A file that is kept ("client.jar"): straight from memory (direct I/O)
  // in whole blocks, with no second copy in the page cache, and waited
  // onto the disk as it grows and once more by flush(). Where direct I/O
  // is refused, ordinary writes. A block the caller's runs cut, or runs off
  // a block boundary in memory, go through a small aligned buffer of the
  // writer's own; the caller's memory is free again as soon as write()
  // returns.
  disk,
  // A file read back as soon as it is whole and removed after ("cache.zip"):
  // ordinary writes, so the reading finds every page still in memory, and
  // never waited for, since nothing is lost with it that a new download
  // would not bring back.
  page_cache,
};

class StagedFileWriter {
 public:
  explicit StagedFileWriter(std::filesystem::path target, WriteThrough through = WriteThrough::disk);
  StagedFileWriter(const StagedFileWriter&) = delete;
  StagedFileWriter& operator=(const StagedFileWriter&) = delete;
  ~StagedFileWriter() { discard(); }

  // A reader of the download: false once writing failed (the error is kept).
  bool write(std::span<const unsigned char> bytes);

  // Empties the file for a body that starts over from its first byte, and
  // forgets a failure of writing; false (the error kept) when the file is
  // not there or cannot be emptied. Not to be called while write() runs.
  bool restart();

  // Every byte written (on the disk, for WriteThrough::disk); the first
  // failure of writing, if any.
  [[nodiscard]] Result<> flush();

  // Puts the file in place of the target.
  [[nodiscard]] Result<> commit();

  // Drops the file; the target is left as it is.
  void discard();

 private:
  // The file without a name in the target's directory, or -1 with errno.
  int open_unnamed();
  // Where there are no unnamed files: a temporary sibling; -1 with errno.
  int open_named();
  // Writes every byte: whole blocks from a block boundary while direct,
  // anything otherwise.
  bool write_out(const unsigned char* data, std::size_t size);
  // Leaves direct I/O for ordinary writes.
  bool stop_direct();
  bool failed(int error_number);

  struct FreeBlocks {
    void operator()(unsigned char* p) const;
  };

  std::filesystem::path target_;
  WriteThrough through_;
  std::filesystem::path temp_;  // named while it has a name that is not the target's
  UniqueFd fd_;
  bool direct_ = false;
  std::optional<std::string> error_;
  // Bytes not yet written: the start of a block, or runs off a block boundary.
  std::unique_ptr<unsigned char, FreeBlocks> stage_;
  std::size_t staged_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t synced_ = 0;
};

}  // namespace razoriv
