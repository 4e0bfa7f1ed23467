#include "self_update/launcher_update_installer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_env.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;

std::span<const unsigned char> as_bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(InstallerKind, FirstMatchingTestWins) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://razoriv.com/download/linux/ZazivevAdizeroz.AppImage", "AppImage"},
      {"https://razoriv.com/download/linux/ZAZIVEVADIZEROZ.APPIMAGE", "AppImage"},
      {"https://razoriv.com/x.deb", "deb"},
      {"https://razoriv.com/download/linux/latest", "exe"},
      {"https://razoriv.com/x.msi?mirror=y.deb", "msi"},
      {"https://razoriv.com/x.DMG", "dmg"},
  };
  for (const auto& [url, extension] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(installer_extension(url), extension);
  }
}

TEST(InstallerDigest, CaseIgnoredLengthNot) {
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(sha256_hex(as_bytes("abc")), abc);
  EXPECT_TRUE(digests_match("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", abc));
  EXPECT_FALSE(digests_match(abc + " ", abc));
  EXPECT_FALSE(digests_match(" " + abc, abc));
  EXPECT_FALSE(digests_match("", abc));
  EXPECT_FALSE(digests_match(abc.substr(0, 63) + "e", abc));
}

struct InstallerFolderTest : ::testing::Test {
  test::TempDir tmp;
  test::ScopedEnv env;
  fs::path folder;
  void SetUp() override {
    env.set("TMPDIR", (tmp.path() / "t").string());
    folder = tmp.path() / "t" / "razoriv-launcher-update";
  }
};

TEST_F(InstallerFolderTest, CreatesPrivateFolderAndPlainFile) {
  auto saved = save_installer("1.5.0", "AppImage", as_bytes("installer"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, folder / "ZazivevAdizeroz-1.5.0.AppImage");
  EXPECT_EQ(test::slurp(*saved), "installer");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(saved->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u) << "an installer is saved, not made runnable";
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(InstallerFolderTest, ExistingOpenFolderOfOursIsMadePrivate) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all);
  ASSERT_TRUE(save_installer("1.5.0", "deb", as_bytes("x")));
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
}

TEST_F(InstallerFolderTest, PlantedFolderLinkIsRefused) {
  const fs::path elsewhere = tmp.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(folder.parent_path());
  fs::create_directory_symlink(elsewhere, folder);
  auto saved = save_installer("1.5.0", "deb", as_bytes("x"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Failed to create temp dir: Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(InstallerFolderTest, FolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
  fs::create_directories(folder);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  auto saved = save_installer("1.5.0", "deb", as_bytes("x"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Failed to create temp dir: Operation not permitted (os error 1)");
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(InstallerFolderTest, FileInTheWayIsRefused) {
  test::spit(folder, "not a folder");
  auto saved = save_installer("1.5.0", "deb", as_bytes("x"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Failed to create temp dir: Not a directory (os error 20)");
}

TEST_F(InstallerFolderTest, PlantedFileLinkIsReplacedNotFollowed) {
  const fs::path target = tmp.path() / "victim";
  test::spit(target, "keep");
  fs::create_directories(folder);
  fs::create_symlink(target, folder / "ZazivevAdizeroz-1.5.0.deb");
  auto saved = save_installer("1.5.0", "deb", as_bytes("installer"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(test::slurp(target), "keep");
  EXPECT_FALSE(fs::is_symlink(*saved));
  EXPECT_EQ(test::slurp(*saved), "installer");
}

TEST_F(InstallerFolderTest, VersionThatWouldMoveTheFileOrBreakALineIsRefusedFirst) {
  // A control character would break the log line that names the file.
  for (const std::string& version : std::vector<std::string>{"../../x", "1.5/0", ".", "..", std::string("1.5\0x", 5),
                                                             "1.5.0\nforged", "1.5\t0", "1.5.0\x7f", "\r1.5.0"}) {
    SCOPED_TRACE(version);
    auto saved = save_installer(version, "deb", as_bytes("x"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Failed to save launcher update: Invalid argument (os error 22)");
  }
  EXPECT_FALSE(fs::exists(folder.parent_path()));
}

TEST_F(InstallerFolderTest, EmptyTmpdirMeansTmp) {
  env.set("TMPDIR", "");
  EXPECT_EQ(installer_folder(), "/tmp/razoriv-launcher-update");
  env.set("TMPDIR", std::nullopt);
  EXPECT_EQ(installer_folder(), "/tmp/razoriv-launcher-update");
}

}  // namespace
}  // namespace razoriv
