#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace razoriv {

// A relative name that never climbs above where it starts: no NUL, no
// leading "/", and every ".." cancels an ordinary component before it
// ("." and empty components count for nothing).
bool is_safe_entry_name(std::string_view name);

struct UnpackFailure {
  // True when the archive's directory could not be read at all; false when
  // one entry failed after the entries before it were written.
  bool archive_unreadable = false;
  std::string message;  // the archive reader's or the system's own text
};

// Writes every entry of the ZIP archive in `archive` below `destination`,
// streaming each entry to its file. Writes nothing, and fails with "Not
// enough disk space for the game cache: {needed} needed, {free} free", when
// the sizes the central directory declares add up to more than the
// destination's file system has free. Two workers inflate entries side by
// side, but the result is that of archive order, one entry after the other.
// Entries with unsafe names are skipped silently; names ending in "/" (as
// the central directory stores them, whatever the attributes say) are
// directories; everything else becomes a regular file (0666 before the
// umask), written beside its final name and renamed over it once its
// checksum is verified. An entry stored as a file whose attributes say
// folder, and which holds bytes, fails: the reader gives none of them. A name holding a NUL, in the central directory or
// where the reader takes it from, is skipped. Links the player placed below
// `destination` are followed as the system follows them; no entry ever
// creates one. Stops at the first entry that cannot be read or written,
// leaving the entries before it in place, the file that entry would have
// replaced untouched, and nothing of the entries after it. The version text
// at the top ("cache_version.txt", by whichever name the archive leads
// there) is the one exception to archive order: it goes in last, once every
// other entry is in place, and not at all when one failed, so a cache cut
// short keeps its old version. Files beside their names that an unpacking
// killed part-way left in a folder go when the next one writes there.
//
// `workers`: one unpacks entry after entry, for comparing the result of
// two with that of one entry after the other.
enum class UnpackWorkers { two, one };

[[nodiscard]] std::expected<void, UnpackFailure> unpack_zip(std::span<const unsigned char> archive,
                                                            const std::filesystem::path& destination,
                                                            UnpackWorkers workers = UnpackWorkers::two);

}  // namespace razoriv
