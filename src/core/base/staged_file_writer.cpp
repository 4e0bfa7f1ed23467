#include "base/staged_file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/file_io.hpp"
#include "base/temp_sibling.hpp"

namespace razoriv {

namespace fs = std::filesystem;

namespace {

// Covers the block sizes of ordinary disks, for offsets, lengths and
// addresses alike (the body's buffer starts on a page).
constexpr std::size_t kBlock = 4096;
constexpr std::uint64_t kSyncStep = 64u << 20;

}  // namespace

StagedFileWriter::StagedFileWriter(fs::path target) : target_(std::move(target)) {
  // A download killed between naming its file and the rename left it
  // beside the target; it goes before a new one is written.
  remove_stale_temp_siblings(target_);
  fd_.reset(open_unnamed());
  if (!fd_ && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) fd_.reset(open_named());
  if (!fd_) error_ = os_error_text(errno);
}

bool StagedFileWriter::write(std::span<const unsigned char> bytes) {
  if (error_) return false;
  if (pending_.empty()) {
    pending_ = bytes;
  } else if (pending_.data() + pending_.size() == bytes.data()) {
    pending_ = {pending_.data(), pending_.size() + bytes.size()};
  } else if (!write_pending(false)) {
    return false;
  } else {
    pending_ = bytes;
  }
  return write_pending(direct_);
}

bool StagedFileWriter::restart() {
  if (!fd_) return false;
  pending_ = {};
  written_ = 0;
  synced_ = 0;
  error_.reset();
  if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0) return failed(errno);
  return true;
}

Result<> StagedFileWriter::flush() {
  if (!error_) write_pending(false);
  if (error_) return fail(*error_);
  if (::fsync(fd_.get()) != 0) return fail(os_error_text(errno));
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
  int fd = ::open(target_.parent_path().c_str(), flags | O_DIRECT, 0666);
  direct_ = fd >= 0;
  if (fd < 0 && errno == EINVAL) fd = ::open(target_.parent_path().c_str(), flags, 0666);
  // Held from the start: the file gets a temporary name before its own.
  if (fd >= 0) hold_temp_file(fd);
  return fd;
}

int StagedFileWriter::open_named() {
  auto temp = create_temp_sibling(target_, O_DIRECT);
  direct_ = temp.has_value();
  if (!temp && temp.error() == EINVAL) temp = create_temp_sibling(target_);
  if (!temp) {
    errno = temp.error();
    return -1;
  }
  temp_ = temp->path;
  return temp->fd.release();
}

bool StagedFileWriter::write_pending(bool direct) {
  if (!direct && direct_) {
    const int flags = ::fcntl(fd_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags & ~O_DIRECT) != 0) return failed(errno);
    direct_ = false;
  }
  const bool aligned = reinterpret_cast<std::uintptr_t>(pending_.data()) % kBlock == 0;
  std::size_t amount = direct && aligned ? pending_.size() / kBlock * kBlock : pending_.size();
  if (direct && !aligned) return write_pending(false);
  while (amount > 0) {
    const ssize_t n = ::write(fd_.get(), pending_.data(), amount);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The device wants larger blocks than ours: write as usual.
      if (errno == EINVAL && direct_) return write_pending(false);
      return failed(errno);
    }
    pending_ = pending_.subspan(static_cast<std::size_t>(n));
    amount -= static_cast<std::size_t>(n);
    written_ += static_cast<std::uint64_t>(n);
    if (direct_ && amount > 0 && reinterpret_cast<std::uintptr_t>(pending_.data()) % kBlock != 0) {
      return write_pending(false);  // a short write off a block boundary
    }
  }
  // Flushed in steps while the rest still arrives (this thread has time
  // to wait, the download does not), so the final flush waits for the
  // tail only.
  if (written_ - synced_ >= kSyncStep) {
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
