/*
 * Tests how the built-in settings are overridden, either by a parsed JSON object through
 * apply_settings_overrides or by a file through read_settings_file, which reads and parses the
 * file and then applies the same overrides to build_settings() output. Refusals are compared by
 * their exact text, and each one names the setting at fault. Passing cases show that each known
 * name fills its own field and that unnamed fields keep their built-in values. A last test runs
 * the command-line tool on a file that is not UTF-8 and checks that the message shows the bad
 * bytes as \xNN in well-formed JSON.
 */
#include "app/settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8_text.hpp"
#include "cli_run.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

using nlohmann::json;

// The fields given as text, by the names a settings file uses.
const char* const kTextSettings[] = {
    "site_base_url",     "second_site_base_url", "cdn_base_url",     "forum_base_url",
    "chat_invite_link",  "chat_invite_prefix",   "chat_main_prefix", "font_stylesheet_service",
    "font_file_service", "legacy_passphrase",
};

// One refusal case: the test instance name, the overrides as JSON text, and the exact error text
// expected.
struct OverrideCase {
  std::string name;
  std::string overrides;  // JSON
  std::string refusal;
};

class SettingsOverrides : public ::testing::TestWithParam<OverrideCase> {};

// A support file with a typo or a wrong type is refused whole, saying which
// setting is wrong, rather than half applied.
TEST_P(SettingsOverrides, RefusesWithTheExactText) {
  // The JSON is parsed by the test itself, so a refusal here always comes from the override rules
  // and never from JSON syntax.
  auto settings = apply_settings_overrides(build_settings(), json::parse(GetParam().overrides));
  ASSERT_FALSE(settings) << GetParam().overrides;
  // The match is exact, so any change of wording in a refusal breaks these cases.
  EXPECT_EQ(settings.error(), GetParam().refusal);
}

std::vector<OverrideCase> override_cases() {
  // Any top-level value that is not an object is refused before keys are looked at. Names match
  // case-sensitively, and "bad_beside_good" shows that one bad key refuses the whole object even
  // when a valid key sits next to it.
  std::vector<OverrideCase> cases = {
      {"array", "[]", "settings overrides must be a JSON object"},
      {"text", R"("site_base_url")", "settings overrides must be a JSON object"},
      {"null", "null", "settings overrides must be a JSON object"},
      {"number", "1", "settings overrides must be a JSON object"},
      {"unknown", R"({"site_url": "http://127.0.0.1:1"})", "unknown setting `site_url`"},
      {"other_case", R"({"Site_Base_Url": "http://127.0.0.1:1"})", "unknown setting `Site_Base_Url`"},
      {"empty_name", R"({"": "x"})", "unknown setting ``"},
      {"self_update_text", R"({"self_update": "true"})", "setting `self_update` must be true or false"},
      {"self_update_number", R"({"self_update": 1})", "setting `self_update` must be true or false"},
      {"self_update_null", R"({"self_update": null})", "setting `self_update` must be true or false"},
      {"hosts_text", R"({"launcher_download_hosts": "127.0.0.1"})",
       "setting `launcher_download_hosts` must be an array of strings"},
      {"hosts_object", R"({"launcher_download_hosts": {"host": "127.0.0.1"}})",
       "setting `launcher_download_hosts` must be an array of strings"},
      {"hosts_with_number", R"({"launcher_download_hosts": ["127.0.0.1", 8080]})",
       "setting `launcher_download_hosts` must be an array of strings"},
      {"hosts_with_null", R"({"launcher_download_hosts": [null]})",
       "setting `launcher_download_hosts` must be an array of strings"},
      {"text_as_array", R"({"site_base_url": ["http://127.0.0.1:1"]})", "setting `site_base_url` must be a string"},
      {"text_as_bool", R"({"cdn_base_url": true})", "setting `cdn_base_url` must be a string"},
      {"text_as_null", R"({"legacy_passphrase": null})", "setting `legacy_passphrase` must be a string"},
      {"bad_beside_good", R"({"forum_base_url": 1, "site_base_url": "http://127.0.0.1:1"})",
       "setting `forum_base_url` must be a string"},
  };
  // Each text setting also gets a number case. For example, "cdn_base_url" gives the case
  // "cdn_base_url_number" with {"cdn_base_url":7} and the refusal "setting `cdn_base_url` must be
  // a string".
  for (const char* name : kTextSettings) {
    cases.push_back({std::string(name) + "_number", json{{name, 7}}.dump(),
                     "setting `" + std::string(name) + "` must be a string"});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsOverrides, ::testing::ValuesIn(override_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(SettingsOverrides, EachNameSetsItsOwnField) {
  // Valid values of the two non-text kinds, so this object carries one entry for every name the
  // overrides know.
  json overrides = {{"self_update", false}, {"launcher_download_hosts", json::array()}};
  // Each text field gets a value that carries its own name, so a key wired to the wrong field
  // shows up as a mismatch below.
  for (const char* name : kTextSettings) overrides[name] = std::string("set ") + name;
  auto settings = apply_settings_overrides(build_settings(), overrides);
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->site_base_url, "set site_base_url");
  EXPECT_EQ(settings->second_site_base_url, "set second_site_base_url");
  EXPECT_EQ(settings->cdn_base_url, "set cdn_base_url");
  EXPECT_EQ(settings->forum_base_url, "set forum_base_url");
  EXPECT_EQ(settings->chat_invite_link, "set chat_invite_link");
  EXPECT_EQ(settings->chat_invite_prefix, "set chat_invite_prefix");
  EXPECT_EQ(settings->chat_main_prefix, "set chat_main_prefix");
  EXPECT_EQ(settings->font_stylesheet_service, "set font_stylesheet_service");
  EXPECT_EQ(settings->font_file_service, "set font_file_service");
  EXPECT_EQ(settings->legacy_passphrase, "set legacy_passphrase");
  EXPECT_FALSE(settings->self_update);
  EXPECT_TRUE(settings->launcher_download_hosts.empty());
}

struct FileCase {
  const char* name;
  // Both the missing file and the directory fail at reading, before any parsing takes place.
  const char* content;  // nullptr: no file; "/": a directory in its place
  const char* refusal;
};

class SettingsFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(SettingsFile, ABadFileIsAnErrorThatSaysWhy) {
  test::TempDir dir;
  const auto file = dir.path() / "settings.json";
  const char* content = GetParam().content;
  // The "/" marker puts a directory at the file's path, so the read fails with "Is a directory".
  if (content && std::string(content) == "/") {
    std::filesystem::create_directory(file);
  } else if (content) {
    test::spit(file, content);
  }
  auto settings = read_settings_file(build_settings(), file);
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error(), GetParam().refusal);
}

// Read failures carry the system's message with "(os error N)". Parse failures carry the JSON
// library's own text unchanged, after the "Failed to parse settings file: " prefix. "key_twice"
// shows that a repeated key is refused at parse time rather than the last value winning.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFile,
    ::testing::Values(
        FileCase{"missing", nullptr, "Failed to read settings file: No such file or directory (os error 2)"},
        FileCase{"directory", "/", "Failed to read settings file: Is a directory (os error 21)"},
        FileCase{"empty", "",
                 "Failed to parse settings file: [json.exception.parse_error.101] parse error at line 1, column 1: "
                 "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
        FileCase{"not_json", "{\"site_base_url\": ",
                 "Failed to parse settings file: [json.exception.parse_error.101] parse error at line 1, column 19: "
                 "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
        FileCase{"trailing_text", R"({"self_update": true} x)",
                 "Failed to parse settings file: [json.exception.parse_error.101] parse error at line 1, column 23: "
                 "syntax error while parsing value - invalid literal; last read: '\"self_update\": true} x'; "
                 "expected end of input"},
        FileCase{"key_twice", R"({"site_base_url": "a", "site_base_url": "b"})",
                 "Failed to parse settings file: duplicate field `site_base_url`"},
        // The overrides' own refusals reach the reader of the file unchanged.
        FileCase{"not_an_object", "[]", "settings overrides must be a JSON object"},
        FileCase{"unknown_key", R"({"site_url": "http://127.0.0.1:1"})", "unknown setting `site_url`"},
        FileCase{"wrong_type", R"({"launcher_download_hosts": "127.0.0.1"})",
                 "setting `launcher_download_hosts` must be an array of strings"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the two named fields change, and cdn_base_url, compared with a fresh build_settings(),
// shows that every field left unnamed keeps its built-in value.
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

struct NotUtf8Case {
  const char* name;
  std::string content;
  std::string shown;  // what the message shows of the file's bytes
};

// A settings file that is not UTF-8 is refused with its bytes shown as
// \xNN, so that what the file holds can be told, and standard error gets
// no raw bytes a terminal would garble. razoriv-cli writes the message as
// JSON, where U+FFFD would hide the bytes.
TEST(SettingsFile, NotUtf8IsShownEscaped) {
  // The three cases are a Latin-1 byte inside a string, two invalid bytes in a row, and a cut
  // three-byte sequence before any JSON at all.
  for (const auto& c : {
           NotUtf8Case{"latin1_in_a_value", "{\"site_base_url\": \"http://caf\xE9.example\"}",
                       "last read: '\"http://caf\\xE9.'"},
           NotUtf8Case{"two_bytes_in_a_value", "{\"site_base_url\": \"http://a\xFF\xFE" "b\"}",
                       "last read: '\"http://a\\xFF'"},
           NotUtf8Case{"cut_sequence_outside_a_value", "\xE2\x82{}", "last read: '\\xE2'"},
       }) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::spit(dir.path() / "settings.json", c.content);
    // Any command would serve here: the test expects the settings file's parse failure to end the
    // run with status 1.
    const auto run = test::run_cli({"get_launcher_version"}, {.settings = dir.path() / "settings.json"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    // This is checked before parsing, so a raw invalid byte in the output is reported as such
    // rather than as a parse error.
    ASSERT_TRUE(is_well_formed_utf8(run.out)) << run.out;
    const auto message = json::parse(run.out).get<std::string>();
    EXPECT_TRUE(message.starts_with("Failed to parse settings file: ")) << message;
    // The "last read" fragment ends at the first bad byte, which is written out as \xNN.
    EXPECT_NE(message.find(c.shown), std::string::npos) << message;
    // These are the UTF-8 bytes of U+FFFD.
    EXPECT_EQ(message.find("\xEF\xBF\xBD"), std::string::npos) << "U+FFFD hides the bytes: " << message;
  }
}

}  // namespace
}  // namespace razoriv
