/*
 * Checks is_link_allowed against the allow list built from default settings, then checks open_url
 * through command dispatch. The table shows that some entries must equal the whole address while
 * others only need to match its leading bytes. Matching is by bytes, so case, spaces and scheme
 * all count. The OpenUrl fixture gives the process a PATH with only a test directory. This lets
 * each test choose whether an opener exists and whether it can run, and check how the address is
 * handed over and which start-up errors are reported.
 */
#include "site/link_opening.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "commands/command_dispatch.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

// One table row: an address and the verdict is_link_allowed is expected to give for it.
struct LinkCase {
  const char* url;
  bool allowed;
};

class LinkAllowed : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkAllowed, ComparesBytesWithTheExactAndPrefixEntries) {
  EXPECT_EQ(is_link_allowed(link_allow_list(build_settings()), GetParam().url), GetParam().allowed)
      << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(Table, LinkAllowed,
                         ::testing::Values(LinkCase{"https://razoriv.com", true},
                                           LinkCase{"https://razoriv.com/updates/patch-notes-7", true},
                                           LinkCase{"https://razoriv.com/", true},
                                           LinkCase{"https://razoriv.com.evil.example", false},
                                           LinkCase{"https://razoriv.com@evil.example", false},
                                           LinkCase{"https://razoriv.net", true},
                                           LinkCase{"https://razoriv.net/vote", true},
                                           LinkCase{"https://forums.razoriv.com", false},
                                           LinkCase{"https://forums.razoriv.com/", true},
                                           LinkCase{"https://forums.razoriv.com/t/1", true},
                                           LinkCase{"https://cdn.razoriv.com", false},
                                           LinkCase{"https://cdn.razoriv.com/news/1.png", true},
                                           LinkCase{"https://discord.gg/razoriv", true},
                                           LinkCase{"https://discord.com/channels/1", true},
                                           LinkCase{"https://discord.gg", false},
                                           LinkCase{" https://razoriv.com", false},
                                           LinkCase{"https://razoriv.com ", false},
                                           LinkCase{"https://RAZORIV.com", false},
                                           LinkCase{"HTTPS://razoriv.com", false},
                                           LinkCase{"http://razoriv.com", false},
                                           LinkCase{"", false}));

// A PATH holding only what a test puts there.
class OpenUrl : public ::testing::Test {
 protected:
  // With PATH limited to this directory, no xdg-open can be found until a test installs one.
  OpenUrl() { env.set("PATH", bin.path().string()); }

  // The mode is a parameter so that a test can install a script that exists but cannot be
  // executed.
  void install_opener(const std::string& script, std::filesystem::perms mode) {
    test::spit(bin.path() / "xdg-open", script);
    std::filesystem::permissions(bin.path() / "xdg-open", mode);
  }

  Result<ordered_json> open(const std::string& url) {
    Context context{.settings = build_settings()};
    return dispatch_here("open_url", json{{"url", url}}, context);
  }

  test::TempDir bin, out;
  test::ScopedEnv env;
};

// The script writes its argument count and first argument to a temporary file, then renames it.
// The poll below therefore never reads a half-written file. The script then sleeps for 3 s, so
// returning in under 1 s shows that open_url does not wait for the opener.
TEST_F(OpenUrl, HandsTheAddressOverAsOneArgumentAndDoesNotWait) {
  // Records its arguments, then lingers like a browser would.
  install_opener("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" + (out.path() / "args.tmp").string() + "\"\n/bin/mv \"" +
                     (out.path() / "args.tmp").string() + "\" \"" + (out.path() / "args").string() +
                     "\"\nexec /bin/sleep 3\n",
                 std::filesystem::perms::owner_all);
  // This address holds quotes, a semicolon, $( ), backticks, an ampersand and spaces. Expecting a
  // count of "1" and the exact bytes back shows it reached the opener as one untouched argument.
  const std::string url = R"(https://razoriv.com/updates/it's a "big" day; $(touch pwned) `id` & more)";
  auto started = std::chrono::steady_clock::now();
  auto result = open(url);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  ASSERT_TRUE(result) << result.error();
  // A successful open yields a JSON null, not an object.
  EXPECT_TRUE(result->is_null());
  // Polls up to about 5 s for the renamed file, because the opener runs on its own.
  for (int i = 0; i < 500 && !std::filesystem::exists(out.path() / "args"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(test::slurp(out.path() / "args"), "1\n" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists(bin.path() / "pwned"));
}

TEST_F(OpenUrl, RefusedAddressStartsNothing) {
  install_opener("#!/bin/sh\ntouch \"" + (out.path() / "ran").string() + "\"\n", std::filesystem::perms::owner_all);
  for (const std::string& url : {std::string("http://razoriv.com"), std::string("https://razoriv.com/") + '\0' + "@evil.example"}) {
    auto result = open(url);
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error(), "URL is not allowed");
  }
  // Gives any wrongly started opener time to touch "ran" before checking that it is absent.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(out.path() / "ran"));
}

// Spawn errors pass through with the operating system's own text. A missing opener gives the first
// message, and an opener that exists but is only readable and writable gives the second.
TEST_F(OpenUrl, MissingOrUnusableOpenerIsReported) {
  auto missing = open("https://razoriv.com");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to open URL: No such file or directory (os error 2)");

  install_opener("#!/bin/sh\n", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto not_executable = open("https://razoriv.com");
  ASSERT_FALSE(not_executable);
  EXPECT_EQ(not_executable.error(), "Failed to open URL: Permission denied (os error 13)");
}

}  // namespace
}  // namespace razoriv
