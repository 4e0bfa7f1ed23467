#include "staged_file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <utility>

#include "file_io.hpp"

namespace razoriv {

namespace fs = std::filesystem;

namespace {

// Covers the block sizes of ordinary disks, for offsets, lengths and
// addresses alike (the body's buffer starts on a page).
constexpr std::size_t kBlock = 4096;
constexpr std::uint64_t kSyncStep = 64u << 20;

}  // namespace

StagedFileWriter::StagedFileWriter(fs::path target) : target_(std::move(target)) {
  fd_ = open_file(target_.parent_path(), O_TMPFILE);
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    temp_ = sibling_name();
    fd_ = open_file(temp_, O_CREAT | O_EXCL);
    if (fd_ < 0) temp_.clear();
  }
  if (fd_ < 0) error_ = os_error_text(errno);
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

Result<> StagedFileWriter::flush() {
  if (!error_) write_pending(false);
  if (error_) return fail(*error_);
  if (::fsync(fd_) != 0) return fail(os_error_text(errno));
  return {};
}

Result<> StagedFileWriter::commit() {
  if (temp_.empty()) {
    // An unnamed file is linked by its descriptor's entry under /proc, or
    // by the descriptor itself where /proc is missing (which needs a
    // privilege ordinary users lack).
    const fs::path candidate = sibling_name();
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      const int error = errno;
      if (error != ENOENT || ::linkat(fd_, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH) != 0) {
        return fail(os_error_text(error));
      }
    }
    temp_ = candidate;
  }
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return fail(os_error_text(errno));
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(os_error_text(errno));
  temp_.clear();
  return {};
}

void StagedFileWriter::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

int StagedFileWriter::open_file(const fs::path& path, int flags) {
  flags |= O_WRONLY | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags | O_DIRECT, 0666);
  direct_ = fd >= 0;
  if (fd < 0 && errno == EINVAL) fd = ::open(path.c_str(), flags, 0666);
  return fd;
}

bool StagedFileWriter::write_pending(bool direct) {
  if (!direct && direct_) {
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT) != 0) return failed(errno);
    direct_ = false;
  }
  const bool aligned = reinterpret_cast<std::uintptr_t>(pending_.data()) % kBlock == 0;
  std::size_t amount = direct && aligned ? pending_.size() / kBlock * kBlock : pending_.size();
  if (direct && !aligned) return write_pending(false);
  while (amount > 0) {
    const ssize_t n = ::write(fd_, pending_.data(), amount);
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
    if (::fdatasync(fd_) != 0) return failed(errno);
    synced_ = written_;
  }
  return true;
}

bool StagedFileWriter::failed(int error_number) {
  error_ = os_error_text(error_number);
  return false;
}

fs::path StagedFileWriter::sibling_name() const {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return target_.parent_path() / (target_.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(counter++) + "-" + std::to_string(rng() & 0xffffff));
}

}  // namespace razoriv
