#include "app/launcher_options.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "app/settings.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

struct OptionsCase {
  const char* name;
  std::vector<const char*> args;
  const char* settings_file;  // nullptr: none
  bool automation;
  const char* refusal;  // nullptr: accepted
};

class LauncherCommandLine : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(LauncherCommandLine, TakesItsTwoOptionsAndRefusesAnythingElse) {
  const auto& c = GetParam();
  auto options = parse_launcher_options(c.args);
  if (c.refusal) {
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error(), std::string(c.refusal) + "\n" + std::string(kLauncherUsage));
    return;
  }
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->automation, c.automation);
  if (c.settings_file) {
    EXPECT_EQ(options->settings_file, std::filesystem::path(c.settings_file));
  } else {
    EXPECT_FALSE(options->settings_file);
  }
}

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
        OptionsCase{"stray_address", {"http://example.invalid/"}, nullptr, false,
                    "unknown argument `http://example.invalid/`"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FileCase {
  const char* name;
  const char* content;  // nullptr: no file
  const char* error_start;
};

class SettingsFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(SettingsFile, ABadFileIsAnErrorThatSaysWhy) {
  test::TempDir dir;
  const auto file = dir.path() / "settings.json";
  if (GetParam().content) test::spit(file, GetParam().content);
  auto settings = read_settings_file(build_settings(), file);
  ASSERT_FALSE(settings);
  EXPECT_TRUE(settings.error().starts_with(GetParam().error_start)) << settings.error();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFile,
    ::testing::Values(
        FileCase{"missing", nullptr, "Failed to read settings file: "},
        FileCase{"not_json", "{\"site_base_url\": ", "Failed to parse settings file: "},
        FileCase{"key_twice", R"({"site_base_url": "a", "site_base_url": "b"})", "Failed to parse settings file: "},
        FileCase{"unknown_key", R"({"site_url": "http://127.0.0.1:1"})", "unknown setting `site_url`"},
        FileCase{"wrong_type", R"({"launcher_download_hosts": "127.0.0.1"})",
                 "setting `launcher_download_hosts` must be an array of strings"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFile, OverridesTheBuiltInValuesItNamesOnly) {
  test::TempDir dir;
  test::spit(dir.path() / "settings.json",
             R"({"site_base_url": "http://127.0.0.1:8080", "launcher_download_hosts": ["127.0.0.1"]})");
  auto settings = read_settings_file(build_settings(), dir.path() / "settings.json");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->site_base_url, "http://127.0.0.1:8080");
  EXPECT_EQ(settings->launcher_download_hosts, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(settings->cdn_base_url, build_settings().cdn_base_url);
}

}  // namespace
}  // namespace razoriv
