#include "base/staged_file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/file_io.hpp"
#include "base/temp_sibling.hpp"

namespace razoriv {

namespace fs = std::filesystem;

namespace {

// Covers the block sizes of ordinary disks, for offsets, lengths and
// addresses alike (the download's memory starts on a page).
constexpr std::size_t kBlock = 4096;
// The writer's own buffer: large enough that runs off a block boundary
// still go out in large writes.
constexpr std::size_t kStage = 256u << 10;
constexpr std::uint64_t kSyncStep = 64u << 20;

bool on_block(const unsigned char* p) { return reinterpret_cast<std::uintptr_t>(p) % kBlock == 0; }

}  // namespace

StagedFileWriter::StagedFileWriter(fs::path target, WriteThrough through)
    : target_(std::move(target)), through_(through) {
  // A download killed between naming its file and the rename left it
  // beside the target; it goes before a new one is written.
  remove_stale_temp_siblings(target_);
  fd_.reset(open_unnamed());
  if (!fd_ && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) fd_.reset(open_named());
  if (!fd_) error_ = os_error_text(errno);
}

void StagedFileWriter::FreeBlocks::operator()(unsigned char* p) const { std::free(p); }

bool StagedFileWriter::write(std::span<const unsigned char> bytes) {
  if (error_) return false;
  if (!direct_) return write_out(bytes.data(), bytes.size());
  if (!stage_) {
    stage_.reset(static_cast<unsigned char*>(std::aligned_alloc(kBlock, kStage)));
    if (!stage_) return failed(ENOMEM);
  }
  while (!bytes.empty()) {
    // Whole blocks that lie on a block boundary go straight from the
    // caller's memory: in the download's ring that is all but the few
    // bytes around where one run ends and the next begins.
    if (staged_ == 0 && on_block(bytes.data()) && bytes.size() >= kBlock) {
      const std::size_t whole = bytes.size() / kBlock * kBlock;
      if (!write_out(bytes.data(), whole)) return false;
      bytes = bytes.subspan(whole);
      if (!direct_) return write_out(bytes.data(), bytes.size());
      continue;
    }
    // The rest of the block begun: when the bytes after it lie on a block
    // boundary, only that much is copied; otherwise as much as the buffer
    // holds.
    const std::size_t to_block = kBlock - staged_ % kBlock;
    const bool then_aligned = on_block(bytes.data() + std::min(to_block, bytes.size())) && bytes.size() >= to_block;
    const std::size_t n = std::min(bytes.size(), then_aligned ? to_block : kStage - staged_);
    std::memcpy(stage_.get() + staged_, bytes.data(), n);
    staged_ += n;
    bytes = bytes.subspan(n);
    if (staged_ == kStage || (then_aligned && staged_ % kBlock == 0)) {
      const std::size_t full = staged_;
      staged_ = 0;
      if (!write_out(stage_.get(), full)) return false;
      if (!direct_) return write_out(bytes.data(), bytes.size());
    }
  }
  return true;
}

bool StagedFileWriter::restart() {
  if (!fd_) return false;
  staged_ = 0;
  written_ = 0;
  synced_ = 0;
  error_.reset();
  if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0) return failed(errno);
  return true;
}

Result<> StagedFileWriter::flush() {
  // The last block is a part of one: written as usual.
  if (!error_ && stop_direct()) {
    const std::size_t tail = std::exchange(staged_, 0);
    write_out(stage_.get(), tail);
  }
  if (error_) return fail(*error_);
  if (through_ == WriteThrough::disk && ::fsync(fd_.get()) != 0) return fail(os_error_text(errno));
  return {};
}

Result<> StagedFileWriter::commit() {
  if (temp_.empty()) {
    // An unnamed file is linked by its descriptor's entry under /proc, or
    // by the descriptor itself where /proc is missing (which needs a
    // privilege ordinary users lack).
    const fs::path candidate = temp_sibling_path(target_);
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      const int error = errno;
      if (error != ENOENT || ::linkat(fd_.get(), "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH) != 0) {
        return fail(os_error_text(error));
      }
    }
    temp_ = candidate;
  }
  // The lock goes with the last descriptor; this one keeps it through the
  // rename, so no clean-up takes the file for a leftover meanwhile.
  UniqueFd hold(::dup(fd_.get()));
  const bool closed = fd_.close();
  const int error = errno;
  const bool renamed = closed && ::rename(temp_.c_str(), target_.c_str()) == 0;
  const int rename_error = errno;
  hold.reset();
  if (!closed) return fail(os_error_text(error));
  if (!renamed) return fail(os_error_text(rename_error));
  temp_.clear();
  return {};
}

void StagedFileWriter::discard() {
  fd_.reset();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

int StagedFileWriter::open_unnamed() {
  const int flags = O_TMPFILE | O_WRONLY | O_CLOEXEC;
  int fd = -1;
  errno = EINVAL;
  if (through_ == WriteThrough::disk) {
    fd = ::open(target_.parent_path().c_str(), flags | O_DIRECT, 0666);
    direct_ = fd >= 0;
  }
  if (fd < 0 && errno == EINVAL) fd = ::open(target_.parent_path().c_str(), flags, 0666);
  // Held from the start: the file gets a temporary name before its own.
  if (fd >= 0) hold_temp_file(fd);
  return fd;
}

int StagedFileWriter::open_named() {
  std::expected<TempSibling, int> temp = std::unexpected(EINVAL);
  if (through_ == WriteThrough::disk) {
    temp = create_temp_sibling(target_, O_DIRECT);
    direct_ = temp.has_value();
  }
  if (!temp && temp.error() == EINVAL) temp = create_temp_sibling(target_);
  if (!temp) {
    errno = temp.error();
    return -1;
  }
  temp_ = temp->path;
  return temp->fd.release();
}

bool StagedFileWriter::stop_direct() {
  if (!direct_) return true;
  const int flags = ::fcntl(fd_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags & ~O_DIRECT) != 0) return failed(errno);
  direct_ = false;
  return true;
}

bool StagedFileWriter::write_out(const unsigned char* data, std::size_t size) {
  while (size > 0) {
    // The device wants larger blocks than ours, or a short write left a
    // block boundary: ordinary writes from here on.
    if (direct_ && (!on_block(data) || size % kBlock != 0) && !stop_direct()) return false;
    const ssize_t n = ::write(fd_.get(), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL && direct_) {
        if (!stop_direct()) return false;
        continue;
      }
      return failed(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    written_ += static_cast<std::uint64_t>(n);
  }
  // Flushed in steps while the rest still arrives (this thread has time
  // to wait, the download does not), so the final flush waits for the
  // tail only.
  if (through_ == WriteThrough::disk && written_ - synced_ >= kSyncStep) {
    if (::fdatasync(fd_.get()) != 0) return failed(errno);
    synced_ = written_;
  }
  return true;
}

bool StagedFileWriter::failed(int error_number) {
  error_ = os_error_text(error_number);
  return false;
}

}  // namespace razoriv
