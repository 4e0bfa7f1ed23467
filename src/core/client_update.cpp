#include "client_update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <random>
#include <string_view>
#include <system_error>

#include "client_archive.hpp"
#include "download.hpp"
#include "file_io.hpp"
#include "http_client.hpp"
#include "paths.hpp"
#include "remote_config.hpp"
#include "sha256.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;

template <typename T>
Result<T> finish(const FieldReader& reader, T record) {
  if (reader.error()) return fail(*reader.error());
  return record;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Empty when the local manifest is missing or unreadable: the check then
// compares against nothing and only an empty published version matches.
std::string installed_version(const fs::path& data_dir) {
  auto text = read_whole_file(data_dir / "manifest.json");
  if (!text || !is_valid_utf8(*text)) return {};
  auto document = parse_strict(*text);
  if (!document) return {};
  auto manifest = read_value<Manifest>(*document);
  return manifest ? manifest->latest.standalone : std::string();
}

Result<Manifest> parse_manifest(const std::string& body) {
  auto document = parse_strict(body);
  if (!document) return fail(body_decoding_error(document.error()));
  auto manifest = read_value<Manifest>(*document);
  if (!manifest) return fail(body_decoding_error(manifest.error()));
  return manifest;
}

// "client.jar" while it is written: a file without a name in the data
// directory, so a download that fails, or a launcher closed mid-download,
// leaves nothing behind. It gets its name only once it is whole and its
// digest matched. Where the file system has no unnamed files, a temporary
// sibling stands in, removed on every failure the process lives through.
//
// The bytes go to the disk straight from the downloaded body (direct I/O)
// in whole blocks while the download runs: no second gigabyte of memory for
// the page cache and no copy. Where direct I/O is refused, ordinary writes.
class ArchiveWriter {
 public:
  explicit ArchiveWriter(fs::path target) : target_(std::move(target)) {
    fd_ = open_file(target_.parent_path(), O_TMPFILE);
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      temp_ = sibling_name();
      fd_ = open_file(temp_, O_CREAT | O_EXCL);
      if (fd_ < 0) temp_.clear();
    }
    if (fd_ < 0) error_ = os_error_text(errno);
  }
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;
  ~ArchiveWriter() { discard(); }

  // A reader of the download: false once writing failed (the error is kept).
  // The runs follow each other in one buffer, so a block cut at the end of
  // one run is written whole with the next.
  bool write(std::span<const unsigned char> bytes) {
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

  // Every byte on the disk; the first failure of writing, if any.
  Result<> flush() {
    if (!error_) write_pending(false);
    if (error_) return fail(*error_);
    if (::fsync(fd_) != 0) return fail(os_error_text(errno));
    return {};
  }

  // Puts the file in place of the target.
  Result<> commit() {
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

  void discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
  }

 private:
  // Covers the block sizes of ordinary disks, for offsets, lengths and
  // addresses alike (the body's buffer starts on a page).
  static constexpr std::size_t kBlock = 4096;
  static constexpr std::uint64_t kSyncStep = 64u << 20;

  int open_file(const fs::path& path, int flags) {
    flags |= O_WRONLY | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags | O_DIRECT, 0666);
    direct_ = fd >= 0;
    if (fd < 0 && errno == EINVAL) fd = ::open(path.c_str(), flags, 0666);
    return fd;
  }

  // Writes the pending bytes: only whole blocks from a block boundary when
  // `direct`, everything otherwise.
  bool write_pending(bool direct) {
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

  bool failed(int error_number) {
    error_ = os_error_text(error_number);
    return false;
  }

  fs::path sibling_name() const {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return target_.parent_path() / (target_.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                                    std::to_string(counter++) + "-" + std::to_string(rng() & 0xffffff));
  }

  fs::path target_;
  fs::path temp_;  // named while it has a name that is not the target's
  int fd_ = -1;
  bool direct_ = false;
  std::optional<std::string> error_;
  std::span<const unsigned char> pending_;  // received, not yet written
  std::uint64_t written_ = 0;
  std::uint64_t synced_ = 0;
};

}  // namespace

Result<FileEntry> read_json(const json& v, std::type_identity<FileEntry>) {
  FileEntry e;
  FieldReader reader(v, "FileEntry");
  reader.required("os", e.os)
      .required("version", e.version)
      .optional("url", e.url)
      .required("size", e.size)
      .required("hash", e.hash)
      .optional("changelog", e.changelog);
  return finish(reader, std::move(e));
}

Result<LatestVersions> read_json(const json& v, std::type_identity<LatestVersions>) {
  LatestVersions l;
  std::optional<std::string> unused;
  FieldReader reader(v, "LatestVersions");
  reader.required("standalone", l.standalone)
      .optional("windows", unused)
      .optional("macos", unused)
      .optional("linux", unused);
  return finish(reader, std::move(l));
}

Result<Manifest> read_json(const json& v, std::type_identity<Manifest>) {
  Manifest m;
  FieldReader reader(v, "Manifest");
  reader.required("latest", m.latest).required("files", m.files);
  return finish(reader, std::move(m));
}

Result<UpdateInfo> read_json(const json& v, std::type_identity<UpdateInfo>) {
  UpdateInfo u;
  FieldReader reader(v, "UpdateInfo");
  reader.required("updateAvailable", u.updateAvailable).required("version", u.version).optional("file", u.file);
  return finish(reader, std::move(u));
}

ordered_json to_json_value(const FileEntry& e) {
  ordered_json out = ordered_json::object();
  out["os"] = e.os;
  out["version"] = e.version;
  if (e.url) out["url"] = *e.url;
  out["size"] = e.size;
  out["hash"] = e.hash;
  out["changelog"] = e.changelog ? ordered_json(*e.changelog) : ordered_json(nullptr);
  return out;
}

ordered_json to_json_value(const UpdateInfo& u) {
  ordered_json out = ordered_json::object();
  out["updateAvailable"] = u.updateAvailable;
  out["version"] = u.version;
  out["file"] = u.file ? to_json_value(*u.file) : ordered_json(nullptr);
  return out;
}

ordered_json local_manifest_json(const UpdateInfo& u) {
  ordered_json latest = ordered_json::object();
  latest["standalone"] = u.version;
  latest["windows"] = nullptr;
  latest["macos"] = nullptr;
  latest["linux"] = nullptr;
  ordered_json files = ordered_json::array();
  if (u.file) files.push_back(to_json_value(*u.file));
  ordered_json out = ordered_json::object();
  out["latest"] = std::move(latest);
  out["files"] = std::move(files);
  return out;
}

std::string client_download_url(const FileEntry& entry, const std::string& cdn_base_url, const std::string& pattern) {
  // Byte for byte: a direct address anywhere but our own content host goes
  // through the site's pattern instead.
  if (entry.url && entry.url->starts_with(cdn_base_url + "/")) return *entry.url;
  std::string url = pattern;
  replace_all(url, "{os}", entry.os);
  replace_all(url, "{version}", entry.version);
  return url;
}

Result<ordered_json> check_for_updates(Context& context) {
  auto client = make_http_client(15);
  if (!client) return fail(client.error());
  const auto remote = fetch_remote_config(*client, context.settings);
  const std::string url = remote_or_builtin(remote.client ? &remote.client->manifest_url : nullptr,
                                            context.settings.site_base_url + "/manifest.json");

  // The status is not looked at: an error page fails as a manifest.
  auto response = client->fetch(url, BodyPolicy::always);
  if (!response) return fail("Failed to fetch manifest: " + response.error());
  if (response->read_error) return fail("Failed to parse manifest: " + *response->read_error);
  auto manifest = parse_manifest(response->body);
  if (!manifest) return fail("Failed to parse manifest: " + manifest.error());

  const fs::path data_dir = launcher_data_dir();
  const fs::path jar = data_dir / "client.jar";
  UpdateInfo info{.updateAvailable = true, .version = manifest->latest.standalone};
  struct stat st {};
  if (installed_version(data_dir) == info.version && ::stat(jar.c_str(), &st) == 0 && is_valid_client_archive(jar)) {
    info.updateAvailable = false;
  }
  for (const auto& entry : manifest->files) {
    if (entry.os == "standalone") {
      info.file = entry;
      break;
    }
  }
  return to_json_value(info);
}

Result<ordered_json> download_update(Context& context, const UpdateInfo& updateInfo) {
  // updateAvailable is not consulted: the page asks for a download only
  // when it wants one, and a repair must be possible.
  if (!updateInfo.file) return fail("No file entry found");
  const FileEntry& entry = *updateInfo.file;
  const fs::path data_dir = launcher_data_dir();
  const fs::path jar = data_dir / "client.jar";

  auto client = make_http_client(300);
  if (!client) return fail(client.error());
  const auto remote = fetch_remote_config(*client, context.settings);
  const std::string pattern = remote_or_builtin(remote.client ? &remote.client->download_pattern : nullptr,
                                                context.settings.site_base_url + "/download/{os}/{version}");
  const std::string url = client_download_url(entry, context.settings.cdn_base_url, pattern);

  // The file is written and the digest taken while the bytes arrive, both
  // straight from the downloaded body in memory, each on a thread of its own.
  ArchiveWriter archive(jar);
  Sha256 digest;
  DownloadRequest request{.url = url,
                          .label = "Downloading client update...",
                          .expected_size = entry.size,
                          .archive_check = true};
  request.readers.push_back([&](std::span<const unsigned char> bytes) {
    digest.update(bytes);
    return true;
  });
  request.readers.push_back([&](std::span<const unsigned char> bytes) { return archive.write(bytes); });
  auto body = download_with_progress(*client, request, context);
  if (!body) return fail(body.error());

  // The file is whole on the disk before the comparison decides; its last
  // block still comes from the body.
  if (auto saved = archive.flush(); !saved) return fail("Failed to save file: " + saved.error());
  const std::string actual = digest.finish_hex();
  if (actual.empty() || actual != entry.hash) {
    // The new bytes never get the name; the old archive goes, as it would
    // have been overwritten.
    archive.discard();
    std::error_code ignored;
    fs::remove(jar, ignored);
    return fail("Download failed integrity check. Expected hash " + entry.hash + ", got " + actual +
                ". Try again or contact support.");
  }
  if (auto named = archive.commit(); !named) return fail("Failed to save file: " + named.error());

  if (auto stored = replace_file_atomically(data_dir / "manifest.json", to_pretty_text(local_manifest_json(updateInfo)));
      !stored) {
    return fail(stored.error());
  }
  return nullptr;
}

}  // namespace razoriv
