/*
 * Table-driven test of parse_launcher_options. Each case gives the arguments and either what must
 * be parsed, meaning the automation flag, the settings file and the desktop action, or the refusal
 * reason, which must be followed by a line feed and kLauncherUsage.
 */
#include "app/launcher_options.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace razoriv {
namespace {

// One command line and what parsing it must give; a null refusal means the arguments are accepted,
// and action defaults to none.
struct OptionsCase {
  const char* name;
  std::vector<const char*> args;
  const char* settings_file;  // nullptr: none
  bool automation;
  const char* refusal;  // nullptr: accepted
  DesktopAction action = DesktopAction::none;
};

class LauncherCommandLine : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(LauncherCommandLine, TakesItsOptionsAndRefusesAnythingElse) {
  const auto& c = GetParam();
  auto options = parse_launcher_options(c.args);
  if (c.refusal) {
    ASSERT_FALSE(options);
    // A refusal is reported as the reason, a line feed, then the whole usage text.
    EXPECT_EQ(options.error(), std::string(c.refusal) + "\n" + std::string(kLauncherUsage));
    return;
  }
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->automation, c.automation);
  EXPECT_EQ(options->action, c.action);
  if (c.settings_file) {
    EXPECT_EQ(options->settings_file, std::filesystem::path(c.settings_file));
  } else {
    // Without --settings no file is set, so settings_file tests false.
    EXPECT_FALSE(options->settings_file);
  }
}

// The cases show that the word after --settings is taken as the file even when it starts with
// dashes, that --automation may come first, and that repeating --play counts as asking for two
// actions, with the same message as mixing --play and --quick-play. Each instance is named after
// its case's name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherCommandLine,
    ::testing::Values(
        OptionsCase{"none", {}, nullptr, false, nullptr},
        OptionsCase{"settings", {"--settings", "site.json"}, "site.json", false, nullptr},
        OptionsCase{"both_in_any_order", {"--automation", "--settings", "--odd name"}, "--odd name", true, nullptr},
        OptionsCase{"settings_without_file", {"--settings"}, nullptr, false, "`--settings` needs a file"},
        OptionsCase{"settings_twice", {"--settings", "a", "--settings", "b"}, nullptr, false,
                    "`--settings` given twice"},
        OptionsCase{"misspelt_option", {"--setings", "a"}, nullptr, false, "unknown argument `--setings`"},
        OptionsCase{"play", {"--play"}, nullptr, false, nullptr, DesktopAction::play},
        OptionsCase{"quick_play_with_settings", {"--settings", "a", "--quick-play"}, "a", false, nullptr,
                    DesktopAction::quick_play},
        OptionsCase{"two_actions", {"--play", "--quick-play"}, nullptr, false,
                    "`--play` and `--quick-play` ask for one action"},
        OptionsCase{"play_twice", {"--play", "--play"}, nullptr, false,
                    "`--play` and `--quick-play` ask for one action"},
        OptionsCase{"stray_address", {"http://example.invalid/"}, nullptr, false,
                    "unknown argument `http://example.invalid/`"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace razoriv
