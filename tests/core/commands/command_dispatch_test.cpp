/*
 * Checks the exact text dispatch_here returns for each kind of bad call, from a table run as one
 * parameterised test. The cases show that lookup is case-sensitive, that an argument that is not
 * an object reads as missing keys, that type and range errors quote the value given, that extra
 * keys are ignored, and that a command without arguments accepts anything. Further tests check
 * that keys are reported in table order, that site links come back in a fixed key order, and that
 * a failed conversion writes no file.
 */
#include "commands/command_dispatch.hpp"

#include <gtest/gtest.h>

#include "test_env.hpp"

namespace razoriv {
namespace {

// The name becomes the test's suffix, and args is JSON text parsed before dispatch.
struct DispatchCase {
  const char* name;
  const char* command;
  const char* args;
  const char* error;  // nullptr: succeeds
};

class DispatchTexts : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchTexts, AnswersWithTheExactText) {
  // TempHome keeps any command that writes away from the real home folders.
  test::TempHome home;
  Context context{.settings = build_settings()};
  const auto& c = GetParam();
  auto result = dispatch_here(c.command, json::parse(c.args), context);
  if (c.error) {
    // If the call wrongly succeeds, the dumped value shows what came back.
    ASSERT_FALSE(result.has_value()) << result->dump();
    EXPECT_EQ(result.error(), c.error);
  } else {
    EXPECT_TRUE(result.has_value()) << result.error();
  }
}

// The empty name gives two spaces in "command  not found". A closeDelay of 256 is one past the 0
// to 255 range. An array passed to get_launcher_version is still accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatchTexts,
    ::testing::Values(
        DispatchCase{"unknown", "no_such_command", "{}", "command no_such_command not found"},
        DispatchCase{"case_differs", "Get_Config", "{}", "command Get_Config not found"},
        DispatchCase{"empty_name", "", "{}", "command  not found"},
        DispatchCase{"missing_key", "save_config", "{}",
                     "invalid args `config` for command `save_config`: command save_config missing required key "
                     "config"},
        DispatchCase{"args_not_an_object", "write_log", "null",
                     "invalid args `message` for command `write_log`: command write_log missing required key "
                     "message"},
        DispatchCase{"wrong_type", "write_log", R"({"message": 5})",
                     "invalid args `message` for command `write_log`: invalid type: integer `5`, expected a string"},
        DispatchCase{"record_missing_field", "save_config", R"({"config": {"closeOnLaunch": true}})",
                     "invalid args `config` for command `save_config`: missing field `autoUpdate`"},
        DispatchCase{"record_field_out_of_range", "save_config",
                     R"({"config": {"closeOnLaunch": true, "autoUpdate": true, "closeDelay": 256}})",
                     "invalid args `config` for command `save_config`: field `closeDelay`: invalid value: integer "
                     "`256`, expected an integer from 0 to 255"},
        DispatchCase{"extra_keys_ignored", "write_log", R"({"message": "hello", "level": 3})", nullptr},
        DispatchCase{"no_arguments_accept_anything", "get_launcher_version", "[1, 2]", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A command built from two string keys is run twice. An empty object names username, the first
// key, although both are missing. A good username with a boolean password names password.
TEST(Dispatch, FirstFailingKeyIsNamedInTableOrder) {
  // A command whose two keys are both wrong reports the first listed.
  static Result<ordered_json> (*both)(Context&, const std::string&, const std::string&) =
      [](Context&, const std::string&, const std::string&) -> Result<ordered_json> { return nullptr; };
  Command command = make_command<std::string, std::string>("pair", RunMode::main_thread, {"username", "password"}, both);
  Context context{.settings = build_settings()};
  auto neither = command.run(json::object(), context);
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error(), "invalid args `username` for command `pair`: command pair missing required key username");
  auto bad_second = command.run(json{{"username", "a"}, {"password", false}}, context);
  ASSERT_FALSE(bad_second);
  EXPECT_EQ(bad_second.error(),
            "invalid args `password` for command `pair`: invalid type: boolean `false`, expected a string");
}

TEST(Dispatch, VersionAndSiteLinks) {
  Context context{.settings = build_settings()};
  EXPECT_EQ(dispatch_here("get_launcher_version", json(), context).value(), "1.4.2");
  auto links = dispatch_here("get_site_links", json(), context).value();
  // The keys are compared in this order, not sorted, so the reply keeps the order in which the
  // links were inserted.
  EXPECT_EQ(links.dump(),
            R"({"website":"https://razoriv.com","store":"https://razoriv.com/store","vote":"https://razoriv.com/vote",)"
            R"("discord":"https://discord.gg/razoriv","forums":"https://forums.razoriv.com",)"
            R"("updates":"https://razoriv.com/updates"})");
}

// save_config without config fails during argument conversion, so no config.json appears in the
// settings folder.
TEST(Dispatch, FailedConversionTouchesNothing) {
  test::TempHome home;
  Context context{.settings = build_settings()};
  ASSERT_FALSE(dispatch_here("save_config", json::object(), context));
  EXPECT_FALSE(std::filesystem::exists(home.settings_dir() / "config.json"));
}

}  // namespace
}  // namespace razoriv
