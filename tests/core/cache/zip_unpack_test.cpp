#include "cache/zip_unpack.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <span>
#include <string>

#include "cache_zip_fixture.hpp"
#include "forked_run.hpp"
#include "small_disk.hpp"
#include "real_zip_writers.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::directory_entry;
using test::entry;
using test::make_cache_zip;
using test::slurp;
using test::spit;

std::span<const unsigned char> bytes_of(const std::string& archive) {
  return {reinterpret_cast<const unsigned char*>(archive.data()), archive.size()};
}

// A game directory with a sibling "outside" that nothing may ever reach.
struct Unpacking {
  test::TempDir dir;
  fs::path game = dir.path() / "game";
  fs::path outside = dir.path() / "outside";
  Unpacking() {
    fs::create_directories(game);
    fs::create_directories(outside);
  }
  std::expected<void, UnpackFailure> unpack(const std::string& archive) { return unpack_zip(bytes_of(archive), game); }
  // Every path below the temporary directory that is not below the game directory.
  std::vector<std::string> written_outside() const {
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(dir.path())) {
      const auto relative = fs::relative(item.path(), dir.path()).string();
      if (!relative.starts_with("game") && relative != "outside" && !relative.starts_with("outside/keep")) {
        found.push_back(relative);
      }
    }
    return found;
  }
};

struct NameCase {
  const char* name;
  bool safe;
};

class SafeNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeNames, FollowTheClimbingRule) {
  EXPECT_EQ(is_safe_entry_name(GetParam().name), GetParam().safe) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Table, SafeNames,
                         ::testing::Values(NameCase{"data/x.bin", true}, NameCase{"a/../b.txt", true},
                                           NameCase{"./c.txt", true}, NameCase{"x/./y/../z", true},
                                           NameCase{"a//b", true}, NameCase{"dir/", true},
                                           NameCase{"..a/b..", true}, NameCase{"../evil.txt", false},
                                           NameCase{"/etc/x", false}, NameCase{"a/../../b", false},
                                           NameCase{"./..", false}, NameCase{"a/./../..", false},
                                           NameCase{"..", false}, NameCase{"//x", false}));

TEST(SafeNames, NulIsRefused) { EXPECT_FALSE(is_safe_entry_name(std::string_view("ok\0/x", 5))); }

class EveryMethod : public ::testing::TestWithParam<bool> {};

// Stored, deflate, bzip2 and zstd entries, in ordinary and in ZIP64 form.
TEST_P(EveryMethod, UnpacksContentExactly) {
  Unpacking u;
  const json spec = {{"zip64", GetParam()},
                     {"entries",
                      {entry("stored.txt", "plain", "stored"),
                       {{"name", "deflate/big.txt"}, {"text", 300000}, {"seed", 1}, {"method", "deflate"}},
                       {{"name", "bzip2/b.bin"}, {"random", 70000}, {"seed", 2}, {"method", "bzip2"}},
                       {{"name", "zstd/z.txt"}, {"text", 250000}, {"seed", 3}, {"method", "zstd"}},
                       entry("empty.txt", "", "deflate")}}};
  const auto archive = make_cache_zip(spec);
  ASSERT_TRUE(u.unpack(archive)) << u.unpack(archive).error().message;

  // The reference content, unpacked from a stored-only twin of the archive.
  json stored = spec;
  for (auto& e : stored["entries"]) e["method"] = "stored";
  Unpacking reference;
  ASSERT_TRUE(reference.unpack(make_cache_zip(stored)));
  for (const char* name : {"stored.txt", "deflate/big.txt", "bzip2/b.bin", "zstd/z.txt", "empty.txt"}) {
    EXPECT_TRUE(slurp(u.game / name) == slurp(reference.game / name)) << name;
  }
  EXPECT_EQ(slurp(u.game / "stored.txt"), "plain");
  EXPECT_EQ(fs::file_size(u.game / "deflate/big.txt"), 300000u);
  EXPECT_EQ(fs::file_size(u.game / "zstd/z.txt"), 250000u);
  EXPECT_EQ(fs::status(u.game / "stored.txt").permissions(), fs::perms(0666 & ~[] {
              mode_t mask = ::umask(0);
              ::umask(mask);
              return mask;
            }()));
}

INSTANTIATE_TEST_SUITE_P(Zip64, EveryMethod, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "zip64" : "plain"; });

TEST(Unpack, SkipsUnsafeNamesAndWritesNothingOutside) {
  Unpacking u;
  const auto absolute = (u.outside / "absolute.txt").string();
  const auto archive = make_cache_zip(
      {{"entries",
        {entry("../evil.txt", "evil"), entry(absolute, "evil"), entry("a/../../b", "evil"),
         entry("../outside/evil.txt", "evil"), entry(std::string("ok\0/../../nul.txt", 17), "evil"),
         entry("a/../b.txt", "b"), entry("./c.txt", "c"), entry("x/./y/../z.txt", "z"), entry("last.txt", "last")}}});

  ASSERT_TRUE(u.unpack(archive));
  EXPECT_EQ(u.written_outside(), std::vector<std::string>{});
  EXPECT_EQ(slurp(u.game / "b.txt"), "b");
  EXPECT_TRUE(fs::is_directory(u.game / "a"));  // made on the way to a/../b.txt
  EXPECT_EQ(slurp(u.game / "c.txt"), "c");
  EXPECT_EQ(slurp(u.game / "x/z.txt"), "z");
  EXPECT_TRUE(fs::is_directory(u.game / "x/y"));
  EXPECT_EQ(slurp(u.game / "last.txt"), "last");
  EXPECT_FALSE(fs::exists(u.game / "ok"));  // the name with a NUL is skipped, not cut short
}

// Writers on Windows may part folders with backslashes; the reader hands a
// name out with "/" in their place when it has no "/" of its own (and reads
// as UTF-8). The name written is the one handed out, so the climbing rule
// sees the parts the reader sees.
TEST(Unpack, BackslashesPartFoldersAsTheReaderHandsThemOut) {
  Unpacking u;
  const auto archive = make_cache_zip({{"entries",
                                        {entry("sub\\back.txt", "b"), directory_entry("empty\\"),
                                         entry("deep\\er/x.txt", "x"), entry("..\\evil.txt", "evil"),
                                         entry("a\\..\\..\\evil2.txt", "evil"), entry("last.txt", "last")}}});
  ASSERT_TRUE(u.unpack(archive));
  EXPECT_EQ(u.written_outside(), std::vector<std::string>{});
  const std::map<std::string, std::string> expected = {{"sub/", ""},      {"sub/back.txt", "b"}, {"empty/", ""},
                                                       {"deep\\er/", ""}, {"deep\\er/x.txt", "x"},
                                                       {"last.txt", "last"}};
  const auto now = test::tree_of(u.game);
  EXPECT_TRUE(now == expected) << test::tree_difference(now, expected);
}

TEST(Unpack, DirectoriesComeFromTheTrailingSlashAndFilesMakeTheirParents) {
  Unpacking u;
  const auto archive = make_cache_zip({{"entries",
                                        {directory_entry("empty/dir/"), entry("data/deep/er/x.bin", "x"),
                                         directory_entry("data/"), entry("data/y.bin", "y")}}});
  ASSERT_TRUE(u.unpack(archive));
  EXPECT_TRUE(fs::is_directory(u.game / "empty/dir"));
  EXPECT_EQ(slurp(u.game / "data/deep/er/x.bin"), "x");
  EXPECT_EQ(slurp(u.game / "data/y.bin"), "y");
}

// The reader adds a "/" to a name whose attributes say folder and gives no
// content for it; the name as stored has none, so the entry is a file. An
// empty one is written as it is; one that holds bytes the reader will not
// give stops the unpacking there, naming it, rather than leave an empty
// file in its place.
TEST(Unpack, FolderAttributesWithoutTrailingSlashMakeAFile) {
  struct Case {
    const char* data;
    const char* error;
    std::map<std::string, std::string> tree;
  };
  for (const auto& c : {Case{"", nullptr, {{"before.txt", "b"}, {"plain", ""}, {"after.txt", "a"}}},
                        Case{"hello", "Can't unpack \"plain\": it is marked as a folder but holds 5 bytes",
                             {{"before.txt", "b"}}}}) {
    SCOPED_TRACE(c.data);
    Unpacking u;
    const auto archive = make_cache_zip({{"entries",
                                          {entry("before.txt", "b"),
                                           {{"name", "plain"}, {"data", c.data}, {"method", "stored"}, {"folder", true}},
                                           entry("after.txt", "a")}}});
    auto result = u.unpack(archive);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_FALSE(result.error().archive_unreadable);
      EXPECT_EQ(result.error().message, c.error);
    } else {
      EXPECT_TRUE(result) << result.error().message;
    }
    EXPECT_EQ(test::tree_of(u.game), c.tree);
  }
}

TEST(Unpack, OverwritesExistingFilesAndKeepsOthers) {
  Unpacking u;
  spit(u.game / "data/x.bin", "a much longer old content");
  spit(u.game / "mine.txt", "kept");
  ASSERT_TRUE(u.unpack(make_cache_zip({{"entries", {entry("data/x.bin", "new")}}})));
  EXPECT_EQ(slurp(u.game / "data/x.bin"), "new");
  EXPECT_EQ(slurp(u.game / "mine.txt"), "kept");
}

TEST(Unpack, LinkEntriesBecomeRegularFiles) {
  Unpacking u;
  const auto archive = make_cache_zip({{"entries",
                                        {{{"name", "link"}, {"data", "../outside/keep.txt"}, {"method", "stored"},
                                          {"link", true}},
                                         entry("after.txt", "after")}}});
  ASSERT_TRUE(u.unpack(archive));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(u.game / "link")));
  EXPECT_EQ(slurp(u.game / "link"), "../outside/keep.txt");
  EXPECT_EQ(slurp(u.game / "after.txt"), "after");
}

// Links the player placed in the game folder (a folder moved to another
// disk and linked back, a file kept elsewhere) are followed as the system
// follows them: the entry lands at the link's target and the link stays.
TEST(Unpack, ExistingLinksAreFollowedAsTheSystemFollowsThem) {
  struct Case {
    const char* link;
    const char* entry;
    const char* lands_at;  // below "outside"
  };
  for (const auto& c : {Case{"maps", "maps/x.txt", "x.txt"}, Case{"deep/maps", "deep/maps/sub/x.txt", "sub/x.txt"},
                        Case{"file.txt", "file.txt", "keep.txt"}}) {
    Unpacking u;
    spit(u.outside / "keep.txt", "old");
    fs::create_directories((u.game / c.link).parent_path());
    fs::create_symlink(std::string(c.link) == "file.txt" ? u.outside / "keep.txt" : u.outside, u.game / c.link);
    auto result = u.unpack(make_cache_zip({{"entries", {entry("before.txt", "b"), entry(c.entry, "new")}}}));
    ASSERT_TRUE(result) << c.entry << ": " << result.error().message;
    EXPECT_EQ(slurp(u.outside / c.lands_at), "new") << c.entry;
    EXPECT_TRUE(fs::is_symlink(u.game / c.link)) << c.entry;
    EXPECT_EQ(slurp(u.game / "before.txt"), "b");
  }
}

class RealWriter : public ::testing::TestWithParam<test::ZipWriter> {};

// Every writer here marks its entries with data descriptors; every entry is
// unpacked and the tree matches its source file by file.
TEST_P(RealWriter, UnpacksTheWholeTree) {
  if (!test::on_path(GetParam().needs)) GTEST_SKIP() << GetParam().needs << " is not installed";
  test::TempDir source;
  test::make_source_tree(source.path(), 300);
  const auto archive = test::zip_with(GetParam(), source.path());
  Unpacking u;
  auto result = u.unpack(archive);
  ASSERT_TRUE(result) << result.error().message;
  auto expected = test::tree_of(source.path());
  auto unpacked = test::tree_of(u.game);
  EXPECT_TRUE(unpacked == expected) << unpacked.size() << " of " << expected.size() << " paths unpacked";
}

INSTANTIATE_TEST_SUITE_P(Writers, RealWriter,
                         ::testing::Values(test::kZipFd, test::kZipPipe, test::kPythonPipe, test::kJavaPipe),
                         [](const auto& info) { return std::string(info.param.name); });

struct WindowsNamesCase {
  const char* variant;
  std::map<std::string, std::string> tree;
};

class UnpackWindowsNames : public ::testing::TestWithParam<WindowsNamesCase> {};

// Info-ZIP's zip on Windows stores names in code page 437 and the UTF-8
// name in a Unicode Path extra field. The reader hands out the UTF-8 name
// when the field's CRC-32 is that of the stored name (its version byte
// aside), else the stored bytes; the name written is the one it hands out,
// and a name that no central header leads to is not written. (The bytes are
// Info-ZIP's on Linux in the Windows layout: see the script for why.)
TEST_P(UnpackWindowsNames, EveryEntryUnderTheNameTheReaderHandsOut) {
  if (!test::on_path("zip")) GTEST_SKIP() << "zip is not installed";
  test::TempDir source;
  spit(source.path() / "caf\xC3\xA9_\xC3\x9C.txt", "c\n");
  spit(source.path() / "maps/\xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0.bin", "map");
  const auto archive = test::zip_in_windows_layout(source.path(), GetParam().variant);
  Unpacking u;
  auto result = u.unpack(archive);
  ASSERT_TRUE(result) << result.error().message;
  const auto now = test::tree_of(u.game);
  EXPECT_TRUE(now == GetParam().tree) << test::tree_difference(now, GetParam().tree);
}

const std::map<std::string, std::string> kUtf8Names = {{"caf\xC3\xA9_\xC3\x9C.txt", "c\n"},
                                                        {"maps/", ""},
                                                        {"maps/\xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0.bin", "map"}};
const std::map<std::string, std::string> kStoredNames = {
    {"caf\x82_\x9A.txt", "c\n"}, {"maps/", ""}, {"maps/_____.bin", "map"}};

INSTANTIATE_TEST_SUITE_P(
    Table, UnpackWindowsNames,
    ::testing::Values(WindowsNamesCase{"windows", kUtf8Names}, WindowsNamesCase{"version_2", kUtf8Names},
                      // Each field's CRC-32 is checked against the name as the fields before it left it.
                      WindowsNamesCase{"chained", kUtf8Names},
                      WindowsNamesCase{"wrong_name_crc", kStoredNames},
                      WindowsNamesCase{"central_only", kStoredNames},
                      // The reader cuts the UTF-8 name at the NUL: skipped, as any name holding one.
                      WindowsNamesCase{"nul_in_name", {{"maps/", ""}}},
                      // The local header names what no central header does.
                      WindowsNamesCase{"local_names_other", {{"maps/", ""}}}),
    [](const auto& info) { return std::string(info.param.variant); });

// Unsafe names first (one holding a NUL), then a few hundred ordinary
// entries, all with data descriptors, well over 64 KiB: the unsafe ones are
// skipped, every other one is unpacked.
TEST(Unpack, UnsafeEntriesBeforeOrdinaryOnesInAStreamedArchive) {
  test::TempDir source;
  test::make_source_tree(source.path(), 300);
  const auto archive = test::zip_with(test::kPythonPipe, source.path(), "--unsafe-first");
  ASSERT_GT(archive.size(), 64u * 1024u);
  Unpacking u;
  ASSERT_TRUE(u.unpack(archive));
  EXPECT_EQ(u.written_outside(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(u.game / "nul"));
  EXPECT_FALSE(fs::exists("/tmp/evil-absolute.txt"));
  EXPECT_TRUE(test::tree_of(u.game) == test::tree_of(source.path()));
}

// The folder walk holds no frame per name part: a name of 32,767 parts (as
// many as ZIP's name length allows) that the system cannot create, as a
// file stands where its first folder would be, fails with the system's
// text and the process goes on. (Created for real, such a tree takes
// minutes to remove, hence the file in the way.)
TEST(Unpack, NameOfThirtyTwoThousandPartsFailsWithTheSystemsText) {
  std::string deep;
  for (int i = 0; i < 32766; ++i) deep += "a/";
  deep += "x";
  Unpacking u;
  spit(u.game / "a", "a file in the way");
  auto result = u.unpack(make_cache_zip({{"entries", {entry("before.txt", "b"), entry(deep, "deep", "stored")}}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Not a directory (os error 20)");
  EXPECT_EQ(slurp(u.game / "before.txt"), "b");
  EXPECT_EQ(slurp(u.game / "a"), "a file in the way");
}

// A chain of folders named `part`, one inside the other, below `top`, with
// the files at its bottom, removed bottom up through ".." from one
// descriptor: its paths are far longer than any the system takes whole.
void remove_folder_chain(const fs::path& top, const std::string& part) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int depth = 0;
  for (int child; fd >= 0 && (child = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) >= 0;
       ++depth) {
    ::close(fd);
    fd = child;
  }
  ASSERT_GE(fd, 0);
  if (DIR* files = ::fdopendir(::dup(fd))) {
    while (const dirent* item = ::readdir(files)) {
      if (std::string_view(item->d_name) != "." && std::string_view(item->d_name) != "..") {
        ::unlinkat(fd, item->d_name, 0);
      }
    }
    ::closedir(files);
  }
  for (; depth > 0; --depth) {
    const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = parent;
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::unlinkat(fd, part.c_str(), AT_REMOVEDIR), 0) << depth;
  }
  ::close(fd);
}

// The content of `leaf` at the bottom of a chain of `depth` folders named
// `part` below `top`, opened part by part.
std::string content_below_chain(const fs::path& top, const std::string& part, int depth, const std::string& leaf) {
  int fd = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    const int child = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = child;
  }
  if (fd < 0) return "(no chain)";
  const int file = ::openat(fd, leaf.c_str(), O_RDONLY | O_CLOEXEC);
  ::close(fd);
  if (file < 0) return "(no file)";
  std::string content(64, '\0');
  const ssize_t n = ::read(file, content.data(), content.size());
  ::close(file);
  content.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return content;
}

// The longest name ZIP allows, 65,533 bytes: 32,766 folders and a file. It
// is unpacked, in a child process, with memory and time that grow with the
// name's length, not with its square (every folder made was once recorded
// by its whole path: 1 GiB and half a minute for this name). The tree goes
// on a private tmpfs that vanishes with the child when one can be mounted:
// on some disks removing 32,766 folders takes a minute.
TEST(Unpack, LongestNameUnpacksWithMemoryInProportion) {
  std::string deep;
  for (int i = 0; i < 32766; ++i) deep += "a/";
  deep += "x";
  ASSERT_EQ(deep.size(), 65533u);
  Unpacking u;
  const auto archive = make_cache_zip({{"entries", {entry("before.txt", "b"), entry(deep, "deep", "stored")}}});
  const auto unpack = [&]() -> std::string {
    auto result = u.unpack(archive);
    if (!result) return result.error().message;
    return "unpacked: " + slurp(u.game / "before.txt") + ", " + content_below_chain(u.game, "a", 32766, "x");
  };
  constexpr auto kDeadline = std::chrono::seconds(100);
  auto ran = test::run_on_small_disk(u.game, 4096, unpack, kDeadline);
  const bool on_disk = ran.reply.starts_with("skip: ");
  if (on_disk) ran = test::run_forked(unpack, kDeadline);
  ASSERT_TRUE(ran.ended) << "still unpacking after 100 s";
  EXPECT_EQ(ran.reply, "unpacked: b, deep");
  EXPECT_LT(ran.peak_rss_kib, 200 * 1024);
  RecordProperty("seconds", std::to_string(ran.took.count()));
  RecordProperty("peak_rss_kib", std::to_string(ran.peak_rss_kib));
  if (on_disk) remove_folder_chain(u.game, "a");
}

// An entry that fails before its content, one entry after the other,
// would have made no folder: those its walk made are taken back, however
// far their paths run beyond what the system takes whole, and through ".."
// as much as down.
TEST(Unpack, FoldersOfAFailedEntryAreTakenBackAtAnyDepth) {
  const std::string part = "abcdefghijklmnopqrs/";  // 20 bytes
  const auto repeat = [](const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  };
  for (const auto& deep : {repeat(part, 2000) + "x", repeat(part, 1000) + repeat("../", 500) + repeat("q/", 1000) + "x"}) {
    SCOPED_TRACE(deep.size());
    Unpacking u;
    auto result = u.unpack(make_cache_zip({{"entries", {entry("before.txt", "b"), {{"name", deep}, {"data", "?"}, {"method", 6}}}}}));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("Unsupported ZIP compression method (6: ")) << result.error().message;
    if (fs::exists(u.game / "abcdefghijklmnopqrs")) {
      ADD_FAILURE() << "the folders made are still there";
      remove_folder_chain(u.game, "abcdefghijklmnopqrs");
      continue;
    }
    EXPECT_EQ(test::tree_of(u.game), (std::map<std::string, std::string>{{"before.txt", "b"}}));
  }
}

// An entry that fails its check leaves the file that was there as it was,
// and no half-written file beside it.
TEST(Unpack, FailedEntryLeavesTheOldFileInPlace) {
  Unpacking u;
  spit(u.game / "data/x.txt", "old content");
  auto archive = make_cache_zip({{"entries", {entry("data/ok.txt", "fine", "stored"), entry("data/x.txt", "ABCDEFGH", "stored")}}});
  archive.replace(archive.find("ABCDEFGH"), 8, "ABCDEFGX");
  auto result = u.unpack(archive);
  ASSERT_FALSE(result);
  EXPECT_EQ(slurp(u.game / "data/x.txt"), "old content");
  EXPECT_EQ(test::tree_of(u.game), (std::map<std::string, std::string>{
                                       {"data/", ""}, {"data/ok.txt", "fine"}, {"data/x.txt", "old content"}}));
}

// The version text at the top of the game folder, by whichever name the
// archive leads there, goes in last, once every other entry is in place:
// an entry that fails after it leaves the old one. Elsewhere a file of
// that name is an ordinary entry, put in place in its turn.
TEST(Unpack, TheVersionTextGoesInLast) {
  struct Case {
    const char* name;  // as stored
    const char* path;  // where it lands
    bool last;
  };
  for (const auto& c : {Case{"cache_version.txt", "cache_version.txt", true},
                        Case{"./cache_version.txt", "cache_version.txt", true},
                        Case{"maps/../cache_version.txt", "cache_version.txt", true},
                        Case{".//cache_version.txt", "cache_version.txt", true},
                        Case{"maps/cache_version.txt", "maps/cache_version.txt", false},
                        Case{"Cache_Version.txt", "Cache_Version.txt", false}}) {
    SCOPED_TRACE(c.name);
    const json good = {entry(c.name, "5", "stored"), entry("maps/ok.txt", "fine", "stored")};
    json bad = good;
    bad.push_back(entry("maps/bad.txt", "ABCDEFGH", "stored"));
    auto damaged = make_cache_zip({{"entries", bad}});
    damaged.replace(damaged.find("ABCDEFGH"), 8, "ABCDEFGX");

    Unpacking failing;
    spit(failing.game / c.path, "4");
    auto result = failing.unpack(damaged);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("ZIP bad CRC")) << result.error().message;
    EXPECT_EQ(slurp(failing.game / c.path), c.last ? "4" : "5");
    EXPECT_EQ(slurp(failing.game / "maps/ok.txt"), "fine");

    Unpacking whole;
    spit(whole.game / c.path, "4");
    ASSERT_TRUE(whole.unpack(make_cache_zip({{"entries", good}})));
    EXPECT_EQ(slurp(whole.game / c.path), "5");
  }
}

// Two version texts: one after the other, the second is what stays; and
// neither when an entry after both fails.
TEST(Unpack, OfTwoVersionTextsTheLaterStays) {
  const json entries = {entry("cache_version.txt", "5a", "stored"), entry("ok.txt", "fine", "stored"),
                        entry("./cache_version.txt", "5b", "stored")};
  Unpacking whole;
  ASSERT_TRUE(whole.unpack(make_cache_zip({{"entries", entries}})));
  EXPECT_EQ(test::tree_of(whole.game),
            (std::map<std::string, std::string>{{"cache_version.txt", "5b"}, {"ok.txt", "fine"}}));

  json bad = entries;
  bad.push_back(entry("bad.txt", "ABCDEFGH", "stored"));
  auto damaged = make_cache_zip({{"entries", bad}});
  damaged.replace(damaged.find("ABCDEFGH"), 8, "ABCDEFGX");
  Unpacking failing;
  spit(failing.game / "cache_version.txt", "4");
  ASSERT_FALSE(failing.unpack(damaged));
  EXPECT_EQ(test::tree_of(failing.game),
            (std::map<std::string, std::string>{{"cache_version.txt", "4"}, {"ok.txt", "fine"}}));
}

// A version text the player keeps elsewhere, linked into the game folder,
// is followed like any file, and still goes in last.
TEST(Unpack, ALinkedVersionTextIsFollowedAndGoesInLast) {
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "an entry fails" : "every entry is whole");
    Unpacking u;
    spit(u.outside / "keep-version.txt", "4");
    fs::create_symlink(u.outside / "keep-version.txt", u.game / "cache_version.txt");
    json entries = {entry("cache_version.txt", "5", "stored"), entry("ok.txt", "fine", "stored")};
    if (fails) entries.push_back(entry("bad.txt", "ABCDEFGH", "stored"));
    auto archive = make_cache_zip({{"entries", entries}});
    if (fails) archive.replace(archive.find("ABCDEFGH"), 8, "ABCDEFGX");
    EXPECT_EQ(bool(u.unpack(archive)), !fails);
    EXPECT_TRUE(fs::is_symlink(u.game / "cache_version.txt"));
    EXPECT_EQ(slurp(u.outside / "keep-version.txt"), fails ? "4" : "5");
    EXPECT_EQ(u.written_outside(), std::vector<std::string>{});
  }
}

struct BadEntryCase {
  const char* name;
  json bad_entry;
  const char* message_start;
};

class BadEntry : public ::testing::TestWithParam<BadEntryCase> {};

// An entry the reader cannot open, in the middle: the ones before it are on
// disk, the failure is the reader's own text, and the rest is not touched.
TEST_P(BadEntry, StopsThereWithTheReadersText) {
  Unpacking u;
  const auto archive = make_cache_zip(
      {{"entries", {entry("first.txt", "1"), entry("dir/second.txt", "2"), GetParam().bad_entry, entry("after.txt", "3")}}});
  auto result = u.unpack(archive);
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().archive_unreadable);
  EXPECT_TRUE(result.error().message.starts_with(GetParam().message_start)) << result.error().message;
  EXPECT_EQ(slurp(u.game / "first.txt"), "1");
  EXPECT_EQ(slurp(u.game / "dir/second.txt"), "2");
  EXPECT_FALSE(fs::exists(u.game / "bad.bin"));
  EXPECT_FALSE(fs::exists(u.game / "after.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadEntry,
    ::testing::Values(
        BadEntryCase{"unsupported_method", {{"name", "bad.bin"}, {"data", "imploded?"}, {"method", 6}},
                     "Unsupported ZIP compression method (6: "},
        BadEntryCase{"unknown_method", {{"name", "bad.bin"}, {"data", "?"}, {"method", 77}},
                     "Unsupported ZIP compression method (77: "},
        BadEntryCase{"encrypted", {{"name", "bad.bin"}, {"data", "secret"}, {"method", "encrypted"}},
                     "Passphrase required for this entry"}),
    [](const auto& info) { return std::string(info.param.name); });

// Hundreds of entries, unpacked side by side, with a bad one in the middle:
// the result is that of one entry after the other. Every entry before the
// bad one is in place, with the folders it made; nothing of the entries after
// it is (no file, no folder), even though they may have been written already;
// the failure is the bad entry's own.
TEST(Unpack, ManyEntriesStopAtTheBadOneAsIfUnpackedOneAfterTheOther) {
  struct Case {
    const char* what;
    json bad_entry;
    const char* message_start;
    std::map<std::string, std::string> also_there;  // besides the entries before it
  };
  const std::string in_the_way = "a file in the way";
  for (const auto& c : {
           Case{"unsupported method", {{"name", "bad/x.bin"}, {"data", "?"}, {"method", 6}},
                "Unsupported ZIP compression method (6: ", {{"in-the-way", in_the_way}}},
           Case{"checksum", entry("bad/x.bin", "ABCDEFGH", "stored"), "ZIP bad CRC",
                {{"in-the-way", in_the_way}, {"bad/", ""}}},
           Case{"file in the way", entry("in-the-way/x.bin", "x"), "Not a directory (os error 20)",
                {{"in-the-way", in_the_way}}},
       }) {
    SCOPED_TRACE(c.what);
    json entries = json::array();
    std::map<std::string, std::string> expected = c.also_there;
    for (int i = 0; i < 300; ++i) {
      if (i == 150) entries.push_back(c.bad_entry);
      const std::string folder = (i < 150 ? "early" : "late") + std::to_string(i % 17) + "/n" + std::to_string(i);
      entries.push_back({{"name", folder + "/f.txt"}, {"text", 20000}, {"seed", i}, {"method", "deflate"}});
    }
    auto archive = make_cache_zip({{"entries", entries}});
    if (auto bad = archive.find("ABCDEFGH"); bad != std::string::npos) archive.replace(bad, 8, "ABCDEFGX");
    // What the entries before the bad one leave, made from them alone.
    Unpacking before;
    ASSERT_TRUE(before.unpack(make_cache_zip({{"entries", json(std::vector<json>(entries.begin(), entries.begin() + 150))}})));
    expected.merge(test::tree_of(before.game));

    Unpacking u;
    spit(u.game / "in-the-way", in_the_way);
    auto result = u.unpack(archive);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().archive_unreadable);
    EXPECT_TRUE(result.error().message.starts_with(c.message_start)) << result.error().message;
    EXPECT_TRUE(test::tree_of(u.game) == expected) << test::tree_of(u.game).size() << " paths, " << expected.size()
                                                    << " expected";
  }
}

TEST(Unpack, ChecksumMismatchFailsWithTheReadersText) {
  Unpacking u;
  auto archive = make_cache_zip({{"entries", {entry("ok.txt", "fine", "stored"), entry("x.txt", "ABCDEFGH", "stored")}}});
  archive.replace(archive.find("ABCDEFGH"), 8, "ABCDEFGX");
  auto result = u.unpack(archive);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("ZIP bad CRC")) << result.error().message;
  EXPECT_EQ(slurp(u.game / "ok.txt"), "fine");
}

TEST(Unpack, UnreadableDirectoryIsReportedAsSuch) {
  for (std::string archive : {std::string("PK\3\4 this is not really an archive"),
                              make_cache_zip({{"entries", {entry("x.txt", "x")}}}).substr(0, 40)}) {
    Unpacking u;
    auto result = u.unpack(archive);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().archive_unreadable) << result.error().message;
    EXPECT_FALSE(result.error().message.empty());
  }
}

TEST(Unpack, EmptyArchiveUnpacksNothing) {
  Unpacking u;
  ASSERT_TRUE(u.unpack(make_cache_zip({{"entries", json::array()}})));
  EXPECT_TRUE(fs::is_empty(u.game));
}

}  // namespace
}  // namespace razoriv
