/*
 * Tests that get_folder_links reports the log and game folders under HOME as file addresses, and
 * that open_url passes exactly those two addresses to the opener. The fixture points HOME at a
 * directory whose name has a space and a '#', so the addresses must be percent-escaped. It clears
 * the XDG variables so that HOME alone fixes the folders. It also puts a PATH holding only a fake
 * xdg-open that appends each address it is handed to a file, so a test can read back what was
 * opened and in what order.
 */
#include "site/folder_links.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "commands/command_dispatch.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;

// The player's folders under a home whose name needs escaping in an
// address, and a PATH with an opener that records what it was handed.
class FolderLinks : public ::testing::Test {
 protected:
  FolderLinks() {
    fs::create_directories(root.path() / "my home #1");
    env.set("HOME", (root.path() / "my home #1").string())
        .set("XDG_CONFIG_HOME", std::nullopt)
        .set("XDG_DATA_HOME", std::nullopt)
        .set("PATH", bin.path().string());
    // The script appends ">>" its first argument and a newline, so each open adds one line and
    // several opens keep their order in the file.
    test::spit(bin.path() / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + (out.path() / "opened").string() + "\"\n");
    // The script needs its execute bit or starting it fails. The open_url tests show this failing
    // with "Permission denied".
    fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
  }

  Result<ordered_json> call(const char* name, const json& args) {
    Context context{.settings = build_settings()};
    return dispatch_here(name, args, context);
  }

  // The opener runs without being waited for. This polls up to 500 times, 10 ms apart (about 5 s),
  // until the file holds at least `lines` newlines. After that it returns whatever is there, so a
  // mismatch is reported as text rather than a hang.
  std::string opened_after(std::size_t lines) {
    for (int i = 0; i < 500; ++i) {
      const auto text = test::slurp(out.path() / "opened");
      // std::ranges::count returns a signed difference type, so `lines` is cast to match before
      // comparing.
      if (std::ranges::count(text, '\n') >= static_cast<std::ptrdiff_t>(lines)) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return test::slurp(out.path() / "opened");
  }

  std::string home() const { return (root.path() / "my home #1").string(); }

  test::TempDir root, bin, out;
  test::ScopedEnv env;
};

TEST_F(FolderLinks, NamesTheLogAndGameFoldersAsFileAddresses) {
  auto links = call("get_folder_links", json::object());
  ASSERT_TRUE(links) << links.error();
  // Only the home directory's name needs escaping here: "my home #1" becomes "my%20home%20%231",
  // with each space as %20 and '#' as %23.
  const std::string escaped = root.path().string() + "/my%20home%20%231";
  EXPECT_EQ((*links)["logFolder"], "file://" + escaped + "/.local/share/ZazivevAdizeroz");
  EXPECT_EQ((*links)["gameFolder"], "file://" + escaped + "/.dovavedo2");
}

TEST_F(FolderLinks, OpensExactlyTheTwoFolders) {
  auto links = call("get_folder_links", json::object());
  ASSERT_TRUE(links) << links.error();
  const std::string log_folder = (*links)["logFolder"];
  const std::string game_folder = (*links)["gameFolder"];
  // One at a time: the opener is not waited for, so two started together
  // could write in either order.
  std::string expected;
  std::size_t lines = 0;
  for (const auto& url : {log_folder, game_folder}) {
    auto result = call("open_url", json{{"url", url}});
    ASSERT_TRUE(result) << url << ": " << result.error();
    expected += url + "\n";
    EXPECT_EQ(opened_after(++lines), expected);
  }
}

TEST_F(FolderLinks, RefusesEveryOtherFileAddress) {
  auto links = call("get_folder_links", json::object());
  ASSERT_TRUE(links) << links.error();
  const std::string log_folder = (*links)["logFolder"];
  const std::string game_folder = (*links)["gameFolder"];
  const std::string refused[] = {
      "file:///",
      "file:///etc",
      "file:///etc/passwd",
      "file://" + home(),
      "file://" + root.path().string() + "/my%20home%20%231",
      log_folder + "/",
      log_folder + "/launcher.log",
      log_folder + "/..",
      game_folder + "/../.ssh",
      game_folder + "x",
      "file://" + home() + "/.dovavedo2",
      "file://localhost" + game_folder.substr(7),
      "FILE" + game_folder.substr(4),
      " " + game_folder,
      game_folder + " ",
      "file:" + game_folder.substr(7),
  };
  for (const auto& url : refused) {
    auto result = call("open_url", json{{"url", url}});
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error(), "URL is not allowed") << url;
  }
  // A started opener would not be waited for, so the test sleeps briefly before concluding from
  // the missing file that no opener ran for any refused address.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(out.path() / "opened"));
}

}  // namespace
}  // namespace razoriv
