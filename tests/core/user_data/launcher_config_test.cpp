/*
 * Tests the launcher's stored settings through the command dispatch, each case under its own
 * temporary home: "get_config" reads config.json from the settings folder and "save_config" writes
 * it. A table of stored texts checks that anything short of a complete, well-formed record reads
 * as the defaults, and that reading leaves the file untouched. The save tests check the exact
 * pretty text written, the refusal of bad values with the file unchanged, the bare OS error text
 * on failure, and the optional selectedCharacter field.
 */
#include "user_data/launcher_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/command_dispatch.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

struct StoredCase {
  const char* name;
  const char* file;  // nullptr: no file
  Config expected;
};

class StoredConfig : public ::testing::TestWithParam<StoredCase> {};

// A fresh TempHome per row keeps one row's file from reaching the next; results are compared as
// dumped JSON text, so the key order counts too.
TEST_P(StoredConfig, ReadsOrFallsBackToTheDefaults) {
  test::TempHome home;
  const auto& c = GetParam();
  if (c.file) test::spit(home.settings_dir() / "config.json", c.file);
  Context context{.settings = build_settings()};
  auto got = dispatch_here("get_config", json(), context);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->dump(), to_json_value(c.expected).dump());
  if (c.file) {
    EXPECT_EQ(test::slurp(home.settings_dir() / "config.json"), c.file) << "reading never rewrites the file";
  } else {
    // Reading with no file falls back to the defaults without creating one.
    EXPECT_FALSE(std::filesystem::exists(home.settings_dir() / "config.json"));
  }
}

// Fields in order closeOnLaunch, autoUpdate, closeDelay, matching the saved text below: false,
// true and a 5 second delay.
const Config kDefaults{false, true, 5};

// Only a missing closeDelay is filled in (delay_absent keeps true and false and takes 5); a
// missing boolean, a duplicate key, a delay of 300, 2.5, -1 or "5", and even 1e1 (worth 10) all
// reset the whole record, while extra keys, surrounding white space and a delay of 0 are accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, StoredConfig,
    ::testing::Values(
        StoredCase{"no_file", nullptr, kDefaults},
        StoredCase{"delay_absent", R"({"closeOnLaunch": true, "autoUpdate": false})", {true, false, 5}},
        StoredCase{"only_one_field", R"({"closeOnLaunch": true})", kDefaults},
        StoredCase{"delay_300", R"({"closeOnLaunch": true, "autoUpdate": true, "closeDelay": 300})", kDefaults},
        StoredCase{"delay_fraction", R"({"closeOnLaunch": true, "autoUpdate": true, "closeDelay": 2.5})", kDefaults},
        StoredCase{"delay_exponent", R"({"closeOnLaunch": true, "autoUpdate": true, "closeDelay": 1e1})", kDefaults},
        StoredCase{"delay_negative", R"({"closeOnLaunch": true, "autoUpdate": true, "closeDelay": -1})", kDefaults},
        StoredCase{"delay_string", R"({"closeOnLaunch": true, "autoUpdate": true, "closeDelay": "5"})", kDefaults},
        StoredCase{"bool_as_string", R"({"closeOnLaunch": "true", "autoUpdate": true})", kDefaults},
        StoredCase{"duplicate_key", R"({"closeOnLaunch": true, "closeOnLaunch": false, "autoUpdate": true})",
                   kDefaults},
        StoredCase{"extra_key_and_white_space", " \n{\"closeOnLaunch\": true, \"autoUpdate\": true, \"closeDelay\": 0, "
                                                "\"theme\": \"dark\"}\n\t",
                   {true, true, 0}},
        StoredCase{"trailing_garbage", R"({"closeOnLaunch": true, "autoUpdate": true} x)", kDefaults},
        StoredCase{"truncated", R"({"closeOnLaunch": true, "autoUp)", kDefaults},
        StoredCase{"empty", "", kDefaults},
        StoredCase{"not_utf8", "{\"closeOnLaunch\": true, \"autoUpdate\": true, \"x\": \"\xff\"}", kDefaults},
        StoredCase{"an_array", "[]", kDefaults}),
    [](const auto& info) { return std::string(info.param.name); });

// The unknown "theme" key in the old file is dropped and the absent delay is written as 5,
// two-space indented, with no final newline.
TEST(SaveConfig, WritesTheExactFiveLinesAndRoundTrips) {
  test::TempHome home;
  Context context{.settings = build_settings()};
  test::spit(home.settings_dir() / "config.json", R"({"closeOnLaunch": true, "autoUpdate": true, "theme": "dark"})");
  ASSERT_TRUE(dispatch_here("save_config", json::parse(R"({"config": {"closeOnLaunch": false, "autoUpdate": true}})"),
                            context));
  EXPECT_EQ(test::slurp(home.settings_dir() / "config.json"),
            "{\n  \"closeOnLaunch\": false,\n  \"autoUpdate\": true,\n  \"closeDelay\": 5\n}");
  // The saved values happen to equal the defaults, so this also confirms that they read back.
  EXPECT_EQ(dispatch_here("get_config", json(), context)->dump(), to_json_value(kDefaults).dump());

  ASSERT_TRUE(dispatch_here("save_config",
                            json::parse(R"({"config": {"closeOnLaunch": true, "autoUpdate": false, "closeDelay": 255}})"),
                            context));
  // 255 is accepted; the next test shows that 256 is refused, so the delay stays within 0 to 255.
  EXPECT_EQ(dispatch_here("get_config", json(), context)->dump(), to_json_value(Config{true, false, 255}).dump());
  // Only the file itself is left: the temporary sibling was renamed over it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.settings_dir()), {}), 1);
}

TEST(SaveConfig, BadValuesLeaveTheFileAsItWas) {
  test::TempHome home;
  Context context{.settings = build_settings()};
  const std::string before = R"({"closeOnLaunch": true, "autoUpdate": true})";
  test::spit(home.settings_dir() / "config.json", before);
  // Just above the range, negative, a whole number in fraction form, and null: each save must fail
  // on its own.
  for (const char* delay : {"256", "-1", "1.0", "null"}) {
    auto args = json::parse(std::string(R"({"config": {"closeOnLaunch": false, "autoUpdate": true, "closeDelay": )") +
                            delay + "}}");
    EXPECT_FALSE(dispatch_here("save_config", args, context)) << delay;
  }
  EXPECT_EQ(test::slurp(home.settings_dir() / "config.json"), before);
}

// A plain file is put where settings_dir() should be a folder, so creating or writing inside it
// fails with ENOTDIR.
TEST(SaveConfig, ReportsTheSystemErrorAlone) {
  test::TempHome home;
  Context context{.settings = build_settings()};
  // A file where the settings directory should be.
  std::filesystem::create_directories(home.dir.path() / ".config");
  test::spit(home.settings_dir(), "in the way");
  auto failed = dispatch_here("save_config", json::parse(R"({"config": {"closeOnLaunch": false, "autoUpdate": true}})"),
                              context);
  ASSERT_FALSE(failed);
  // The message is the system's text and number only, with no prefix added.
  EXPECT_EQ(failed.error(), "Not a directory (os error 20)");
  // Nothing was written, so reading still falls back to the defaults.
  EXPECT_EQ(dispatch_here("get_config", json(), context)->dump(), to_json_value(kDefaults).dump());
}

// The character Play was last set to comes back after a restart; a file
// written before the launcher kept it reads as it always did.
TEST(SaveConfig, KeepsTheSelectedCharacterWhenGiven) {
  test::TempHome home;
  Context context{.settings = build_settings()};
  const auto file = home.settings_dir() / "config.json";
  ASSERT_TRUE(dispatch_here(
      "save_config",
      json::parse(R"({"config": {"closeOnLaunch": true, "autoUpdate": true, "closeDelay": 3, "selectedCharacter": "1700000000002"}})"),
      context));
  // selectedCharacter is written as a fifth line after closeDelay, as text.
  EXPECT_EQ(test::slurp(file),
            "{\n  \"closeOnLaunch\": true,\n  \"autoUpdate\": true,\n  \"closeDelay\": 3,\n"
            "  \"selectedCharacter\": \"1700000000002\"\n}");
  EXPECT_EQ(dispatch_here("get_config", json(), context)->dump(),
            R"({"closeOnLaunch":true,"autoUpdate":true,"closeDelay":3,"selectedCharacter":"1700000000002"})");

  // An older file: the same three settings, no selection, nothing invented.
  test::spit(file, R"({"closeOnLaunch": true, "autoUpdate": true, "closeDelay": 3})");
  // With no selection stored, the result has no selectedCharacter key at all.
  EXPECT_EQ(dispatch_here("get_config", json(), context)->dump(), R"({"closeOnLaunch":true,"autoUpdate":true,"closeDelay":3})");

  // A selection that is not text is refused like any other bad value.
  EXPECT_FALSE(dispatch_here(
      "save_config", json::parse(R"({"config": {"closeOnLaunch": false, "autoUpdate": true, "selectedCharacter": 7}})"),
      context));
  // The refused save left the older three-field file byte for byte.
  EXPECT_EQ(test::slurp(file), R"({"closeOnLaunch": true, "autoUpdate": true, "closeDelay": 3})");
}

}  // namespace
}  // namespace razoriv
