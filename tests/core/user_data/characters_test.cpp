#include "user_data/characters.hpp"

#include <glib.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_run.hpp"
#include "commands/command_dispatch.hpp"
#include "keyring_session.hpp"
#include "test_env.hpp"

namespace razoriv {

// Failures name the fields, not the bytes; the password is this test's own.
void PrintTo(const Character& c, std::ostream* os) {
  *os << "{" << c.id << ", " << c.username << ", \"" << c.passwordHash << "\", " << c.quickLaunch << "}";
}

namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

Character character(std::string id, std::string username, std::string password, bool quick_launch = false) {
  return {std::move(id), std::move(username), std::move(password), quick_launch, "2025-11-06T11:34:32.123Z"};
}

Character with_password(Character c, std::string password) {
  c.passwordHash = std::move(password);
  return c;
}

json as_plain_json(const ordered_json& value) { return json::parse(value.dump()); }

json save_args(const std::vector<Character>& list) {
  json characters = json::array();
  for (const auto& c : list) characters.push_back(as_plain_json(to_json_value(c)));
  return json{{"characters", characters}};
}

std::vector<Character> read_list(const Result<ordered_json>& reply) {
  EXPECT_TRUE(reply.has_value()) << reply.error();
  if (!reply) return {};
  auto list = read_value<std::vector<Character>>(as_plain_json(*reply));
  EXPECT_TRUE(list.has_value()) << list.error();
  return list ? *list : std::vector<Character>{};
}

// Two characters as an older launcher stored them, passwords in the clear.
constexpr const char* kPlainFile = R"([
  {
    "id": "1700000000001",
    "username": "Ann",
    "passwordHash": "ann-secret",
    "quickLaunch": true,
    "createdAt": "2025-11-06T11:34:32.123Z"
  },
  {
    "id": "1700000000002",
    "username": "Bob",
    "passwordHash": "bob \"quoted\" secret",
    "quickLaunch": false,
    "createdAt": "2025-11-06T11:35:00.000Z"
  }
])";

// The same list as the launcher writes it now.
constexpr const char* kMigratedFile = R"([
  {
    "id": "1700000000001",
    "username": "Ann",
    "passwordHash": "",
    "quickLaunch": true,
    "createdAt": "2025-11-06T11:34:32.123Z"
  },
  {
    "id": "1700000000002",
    "username": "Bob",
    "passwordHash": "",
    "quickLaunch": false,
    "createdAt": "2025-11-06T11:35:00.000Z"
  }
])";

TEST(CharacterFile, LayoutIsExactAndHoldsNoPassword) {
  EXPECT_EQ(characters_file_text({}), "[]");
  const std::vector<Character> list = {
      {"1700000000001", "Ann", "ann-secret", true, "2025-11-06T11:34:32.123Z"},
      {"1700000000002", "Bob", "bob \"quoted\" secret", false, "2025-11-06T11:35:00.000Z"},
  };
  EXPECT_EQ(characters_file_text(list), kMigratedFile);
}

struct InvalidFileCase {
  const char* name;
  std::string text;
};

void PrintTo(const InvalidFileCase& c, std::ostream* os) { *os << c.name; }

class InvalidCharacterFile : public ::testing::TestWithParam<InvalidFileCase> {};

// Any fault anywhere gives the page an empty list, never the valid part, and
// leaves the file for the user.
TEST_P(InvalidCharacterFile, ReadsAsEmptyAndStaysAsItWas) {
  test::TempHome home;
  const auto path = home.settings_dir() / "characters.json";
  test::spit(path, GetParam().text);
  Context context{.settings = build_settings()};
  auto reply = get_characters(context);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->dump(), "[]");
  EXPECT_EQ(test::slurp(path), GetParam().text);
}

const std::string kValid = R"({"id": "1", "username": "a", "passwordHash": "", "quickLaunch": false, "createdAt": "t"})";

INSTANTIATE_TEST_SUITE_P(
    Table, InvalidCharacterFile,
    ::testing::Values(
        InvalidFileCase{"one_missing_createdAt_among_valid",
                        "[" + kValid + R"(, {"id": "2", "username": "b", "passwordHash": "", "quickLaunch": false}, )" +
                            kValid + "]"},
        InvalidFileCase{"id_as_number",
                        R"([{"id": 1, "username": "a", "passwordHash": "", "quickLaunch": false, "createdAt": "t"}])"},
        InvalidFileCase{
            "quickLaunch_as_string",
            R"([{"id": "1", "username": "a", "passwordHash": "", "quickLaunch": "true", "createdAt": "t"}])"},
        InvalidFileCase{"key_given_twice",
                        R"([{"id": "1", "id": "2", "username": "a", "passwordHash": "", "quickLaunch": false, )"
                        R"("createdAt": "t"}])"},
        InvalidFileCase{"key_case_differs",
                        R"([{"ID": "1", "username": "a", "passwordHash": "", "quickLaunch": false, "createdAt": "t"}])"},
        InvalidFileCase{"text_after_the_array", "[" + kValid + "] []"},
        InvalidFileCase{"object_not_array", kValid},
        InvalidFileCase{"truncated", "[" + kValid.substr(0, 30)},
        InvalidFileCase{"not_utf8", "[" + kValid.substr(0, 30) + "\xff\"}]"},
        InvalidFileCase{"empty", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CharacterFile, MissingFileReadsAsEmptyAndIsNotCreated) {
  test::TempHome home;
  Context context{.settings = build_settings()};
  EXPECT_EQ(get_characters(context).value().dump(), "[]");
  EXPECT_FALSE(fs::exists(home.settings_dir() / "characters.json"));
}

TEST(SaveCharacters, BadArgumentNamesTheFieldAndTouchesNothing) {
  test::TempHome home;
  Context context{.settings = build_settings()};
  json args = save_args({character("1", "Ann", "pw")});
  args["characters"][0].erase("createdAt");
  auto reply = dispatch_here("save_characters", args, context);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "invalid args `characters` for command `save_characters`: element 0: missing field `createdAt`");
  EXPECT_FALSE(fs::exists(home.settings_dir() / "characters.json"));
}

// These run the real tool, so the front end's own secret store is what is
// exercised. A session bus address where nothing listens: the store cannot
// be reached.
struct UnreachableStore {
  test::TempHome home;
  test::ScopedEnv env;
  UnreachableStore() {
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.dir.path() / "no-bus").string());
  }
};

TEST(UnreachableSecretStore, ReadReturnsPlainValuesAndLeavesTheFile) {
  UnreachableStore setup;
  const auto path = setup.home.settings_dir() / "characters.json";
  test::spit(path, kPlainFile);
  auto run = test::run_cli({"get_characters"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  auto list = read_value<std::vector<Character>>(json::parse(run.out));
  ASSERT_TRUE(list.has_value()) << run.out;
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].passwordHash, "ann-secret");
  EXPECT_EQ((*list)[1].passwordHash, "bob \"quoted\" secret");
  EXPECT_EQ(test::slurp(path), kPlainFile);
}

// No secret service at all: every character with "" is marked, in GLib's
// words for the missing bus, and its launch with "" is refused the same way.
TEST(UnreachableSecretStore, ReadMarksEveryCharacterAndLaunchIsRefused) {
  UnreachableStore setup;
  test::spit(setup.home.settings_dir() / "characters.json", kMigratedFile);
  auto run = test::run_cli({"get_characters"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const auto list = json::parse(run.out);
  ASSERT_EQ(list.size(), 2u) << run.out;
  std::string mark;
  for (const auto& c : list) {
    EXPECT_EQ(c["passwordHash"], "");
    ASSERT_TRUE(c.contains("passwordUnavailable")) << c;
    mark = c["passwordUnavailable"].get<std::string>();
    EXPECT_TRUE(mark.starts_with("Could not read the saved passwords from your keyring (")) << mark;
    EXPECT_TRUE(contains(mark, "connect")) << mark;
    EXPECT_TRUE(mark.ends_with("). Unlock your keyring and press Check for Updates.")) << mark;
  }
  auto launch = test::run_cli({"launch_client", R"({"username": "Bob", "password": ""})"});
  EXPECT_EQ(launch.status, 1);
  EXPECT_EQ(json::parse(launch.out), mark);
}

TEST(UnreachableSecretStore, SaveFailsWithTheStoreTextAndLeavesTheFile) {
  UnreachableStore setup;
  const auto path = setup.home.settings_dir() / "characters.json";
  test::spit(path, kMigratedFile);
  auto run = test::run_cli({"save_characters", save_args({character("9", "Cy", "cy-secret")}).dump()});
  EXPECT_EQ(run.status, 1);
  const auto error = json::parse(run.out);
  ASSERT_TRUE(error.is_string()) << run.out;
  // GLib's own words for the missing bus, not a text of ours.
  EXPECT_TRUE(contains(error.get<std::string>(), "connect")) << error;
  EXPECT_FALSE(contains(run.out + run.err, "cy-secret"));
  EXPECT_EQ(test::slurp(path), kMigratedFile);
  EXPECT_EQ(std::distance(fs::directory_iterator(setup.home.settings_dir()), fs::directory_iterator()), 1)
      << "nothing written beside the file";
}

class CharacterStore : public test::KeyringTest {
 protected:
  Context context{.settings = build_settings(), .secrets = nullptr};
  void SetUp() override {
    KeyringTest::SetUp();
    context.secrets = &store();
  }
};

TEST_F(CharacterStore, PlainPasswordsMoveToTheStoreOnFirstRead) {
  test::TempHome home;
  const auto path = home.settings_dir() / "characters.json";
  test::spit(path, kPlainFile);
  const std::vector<Character> expected = {
      {"1700000000001", "Ann", "ann-secret", true, "2025-11-06T11:34:32.123Z"},
      {"1700000000002", "Bob", "bob \"quoted\" secret", false, "2025-11-06T11:35:00.000Z"},
  };
  EXPECT_EQ(read_list(get_characters(context)), expected);
  EXPECT_EQ(test::slurp(path), kMigratedFile);
  EXPECT_EQ(store().find_password("1700000000002").value(), "bob \"quoted\" secret");
  EXPECT_EQ(read_list(get_characters(context)), expected) << "the second read finds them in the store";
  EXPECT_EQ(test::slurp(path), kMigratedFile);
}

TEST_F(CharacterStore, DeletingACharacterRemovesItsItem) {
  test::TempHome home;
  const auto ann = character("1", "Ann", "a-pw"), bob = character("2", "Bob", "b-pw"), cy = character("3", "Cy", "c-pw");
  ASSERT_TRUE(save_characters(context, {ann, bob, cy}));
  ASSERT_TRUE(save_characters(context, {ann, cy}));
  EXPECT_EQ(store().find_password("2").value(), std::nullopt);
  EXPECT_EQ(read_list(get_characters(context)), (std::vector<Character>{ann, cy}));

  ASSERT_TRUE(save_characters(context, {}));
  EXPECT_EQ(store().stored_ids().value(), std::vector<std::string>{});
  EXPECT_EQ(test::slurp(home.settings_dir() / "characters.json"), "[]");
}

TEST_F(CharacterStore, TwentyCharactersKeepTheirOrderAndPasswords) {
  test::TempHome home;
  std::vector<Character> list;
  for (int i = 0; i < 20; ++i) {
    // Ids that sort differently from the list, and two equal user names.
    list.push_back(character(std::to_string(1700000000000 - i * 7), i < 2 ? "Twin" : "user" + std::to_string(i),
                             "pw-" + std::to_string(i), i % 3 == 0));
  }
  ASSERT_TRUE(dispatch_here("save_characters", save_args(list), context));
  EXPECT_EQ(read_list(dispatch_here("get_characters", json::object(), context)), list);
  EXPECT_FALSE(contains(test::slurp(home.settings_dir() / "characters.json"), "pw-"));
}

TEST_F(CharacterStore, UnknownKeyIsNotWritten) {
  test::TempHome home;
  json args = save_args({character("1", "Ann", "a-pw", true)});
  args["characters"][0]["nickname"] = "Annie";
  ASSERT_TRUE(dispatch_here("save_characters", args, context));
  EXPECT_EQ(test::slurp(home.settings_dir() / "characters.json"), R"([
  {
    "id": "1",
    "username": "Ann",
    "passwordHash": "",
    "quickLaunch": true,
    "createdAt": "2025-11-06T11:34:32.123Z"
  }
])");
}

std::vector<fs::path> kept_aside(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("characters.json.bak-")) found.push_back(entry.path());
  }
  return found;
}

TEST_F(CharacterStore, UnreadableFileIsKeptAsideBeforeTheNextSave) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"truncated", std::string(kPlainFile).substr(0, 120)},
      {"one character missing a field", R"([{"id": "1", "username": "a", "passwordHash": "x"}])"},
      {"not UTF-8", "[\xff]"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    test::TempHome home;
    const auto path = home.settings_dir() / "characters.json";
    test::spit(path, text);
    EXPECT_EQ(get_characters(context).value().dump(), "[]");
    ASSERT_TRUE(save_characters(context, {}));

    EXPECT_EQ(test::slurp(path), "[]");
    const auto aside = kept_aside(home.settings_dir());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::slurp(aside[0]), text);
    EXPECT_EQ(test::slurp(home.data_dir() / "launcher.log"),
              "Unreadable characters.json kept aside as " + aside[0].string() + "\n");

    // Once replaced, the file is sound again and later saves keep nothing.
    ASSERT_TRUE(save_characters(context, {character("1", "Ann", "a-pw")}));
    EXPECT_EQ(kept_aside(home.settings_dir()).size(), 1u);
  }
}

// The desktop locked the keyring before the launcher started (or the user
// dismissed its unlock prompt): the page got "" for every password. None of
// its later saves may put that "" over the real secrets, whether the keyring
// is still locked by then or open again.
TEST_F(CharacterStore, PasswordsNotReadAtStartSurviveLaterSaves) {
  test::TempHome home;
  const auto path = home.settings_dir() / "characters.json";
  const auto ann = character("1700000000001", "Ann", "a-pw"), bob = character("1700000000002", "Bob", "b-pw");
  ASSERT_TRUE(save_characters(context, {ann, bob}));

  lock_keyring();
  auto list = read_list(get_characters(context));
  ASSERT_EQ(list, (std::vector<Character>{with_password(ann, ""), with_password(bob, "")}));
  // A tick puts nothing new in the store, so it needs no unlock.
  list[1].quickLaunch = true;
  auto ticked = save_characters(context, list);
  EXPECT_TRUE(ticked.has_value()) << ticked.error();
  // A deletion does need the store; refused, it leaves the file as it was.
  const std::string file_before = test::slurp(path);
  EXPECT_FALSE(save_characters(context, {list[0]}).has_value());
  EXPECT_EQ(test::slurp(path), file_before);

  unlock_keyring();
  const auto cy = character("1700000000003", "Cy", "c-pw");
  list.push_back(cy);
  ASSERT_TRUE(save_characters(context, list));
  auto bob_ticked = bob;
  bob_ticked.quickLaunch = true;
  EXPECT_EQ(read_list(get_characters(context)), (std::vector<Character>{ann, bob_ticked, cy}));
}

constexpr const char* kLockedText =
    "Could not read the saved passwords from your keyring (The secret store is locked). "
    "Unlock your keyring and press Check for Updates.";

// What get_characters marks a character with when the store holds a
// password it would not give; nothing when there is no mark.
std::optional<std::string> unread_mark(const ordered_json& character) {
  if (!character.contains("passwordUnavailable")) return std::nullopt;
  return character["passwordUnavailable"].get<std::string>();
}

// Locked without a prompter, as after a dismissed unlock prompt: the list
// still reads whole, each character whose item the store keeps closed is
// marked with what to do, and no game is started with "" for its password.
TEST_F(CharacterStore, ALockedKeyringIsShownAndRefusesAnEmptyPasswordAtLaunch) {
  test::TempHome home;
  const auto ann = character("1700000000001", "Ann", "a-pw", true);
  const auto bob = character("1700000000002", "Bob", "b-pw");
  // Saved with nothing for a password: Cy has no item to be locked.
  const auto cy = character("1700000000003", "Cy", "");
  ASSERT_TRUE(save_characters(context, {ann, bob, cy}));

  lock_keyring();
  const auto reply = dispatch_here("get_characters", json::object(), context);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(read_list(reply), (std::vector<Character>{with_password(ann, ""), with_password(bob, ""), cy}));
  ASSERT_EQ(reply->size(), 3u);
  EXPECT_EQ(unread_mark((*reply)[0]), kLockedText);
  EXPECT_EQ(unread_mark((*reply)[1]), kLockedText);
  EXPECT_EQ(unread_mark((*reply)[2]), std::nullopt);

  auto launch = [&](const std::string& name, const std::string& password) {
    return dispatch_here("launch_client", json{{"username", name}, {"password", password}}, context);
  };
  auto refused = launch("Ann", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kLockedText);
  auto quick = dispatch_here("launch_quick_play",
                             json{{"credentials", json::array({json{{"username", "Cy"}, {"password", ""}},
                                                                json{{"username", "Bob"}, {"password", ""}}})}},
                             context);
  ASSERT_FALSE(quick);
  EXPECT_EQ(quick.error(), kLockedText);
  // A character without an item, a password given, or no user name: the
  // launch goes on (and here finds no client).
  const std::string no_client = "Client JAR not found. Click Play to download the client first.";
  EXPECT_EQ(launch("Cy", "").error(), no_client);
  EXPECT_EQ(launch("Ann", "typed").error(), no_client);
  EXPECT_EQ(launch("", "").error(), no_client);

  unlock_keyring();
  const auto open = dispatch_here("get_characters", json::object(), context);
  EXPECT_EQ(read_list(open), (std::vector<Character>{ann, bob, cy}));
  for (const auto& c : *open) EXPECT_EQ(unread_mark(c), std::nullopt);
  // The page that read the list while it was locked still holds "".
  EXPECT_EQ(launch("Ann", "").error(),
            "Could not read the saved passwords from your keyring (it was locked when the characters were "
            "loaded). Unlock your keyring and press Check for Updates.");
}

// A file that is there but does not read gave the page an empty list, so
// the store holds passwords of characters the page never saw: those of the
// file kept aside. Saves after that must leave them while that file is
// kept. A file that is not there at all names nobody: after a save the
// store holds the listed characters' items and nothing else of this
// launcher.
TEST_F(CharacterStore, ItemsOfAFileThatDidNotReadAreKeptAndThoseOfNoFileGo) {
  const auto ann = character("1700000000001", "Ann", "a-pw"), bob = character("1700000000002", "Bob", "b-pw");
  struct Case {
    const char* name;
    void (*spoil)(const fs::path&);
    bool kept;
  };
  const std::vector<Case> cases = {
      {"unreadable", [](const fs::path& p) { test::spit(p, R"([{"id": "1700000000001", "username": "Ann"}])"); },
       true},
      {"missing", [](const fs::path& p) { fs::remove(p); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto leftover = store().stored_ids().value();
    for (const auto& id : leftover) ASSERT_TRUE(store().remove_password(id));
    test::TempHome home;
    const auto path = home.settings_dir() / "characters.json";
    ASSERT_TRUE(save_characters(context, {ann, bob}));
    c.spoil(path);
    EXPECT_EQ(get_characters(context).value().dump(), "[]");

    auto cy = character("1700000000003", "Cy", "c-pw");
    ASSERT_TRUE(save_characters(context, {cy})) << "the first add";
    cy.quickLaunch = true;
    ASSERT_TRUE(save_characters(context, {cy})) << "a tick after it";
    const auto gone_or = [&](const char* password) {
      return c.kept ? std::optional<std::string>(password) : std::nullopt;
    };
    EXPECT_EQ(store().find_password(ann.id).value(), gone_or("a-pw"));
    EXPECT_EQ(store().find_password(bob.id).value(), gone_or("b-pw"));
    EXPECT_EQ(store().find_password(cy.id).value(), "c-pw");

    // Once the player has no use for the file kept aside, the next save
    // leaves only Cy's item.
    for (const auto& aside : kept_aside(home.settings_dir())) fs::remove(aside);
    ASSERT_TRUE(save_characters(context, {cy}));
    EXPECT_EQ(store().stored_ids().value(), std::vector<std::string>{cy.id});
  }
}

// Whoever else put an item of this launcher in the store (another launcher
// saving its own list, a file restored from a backup), a save leaves one
// item per listed character and no other. A character saved with "" keeps
// the item it has.
TEST_F(CharacterStore, ASaveLeavesOnlyTheItemsOfTheListedCharacters) {
  test::TempHome home;
  const auto ann = character("1700000000031", "Ann", "a-pw");
  ASSERT_TRUE(save_characters(context, {ann}));
  ASSERT_TRUE(store().store_password("1700000000023", "Stale", "stale-pw"));
  ASSERT_TRUE(store().store_password("1700000000024", "Other", "other-pw"));
  const auto bob = character("1700000000032", "Bob", "b-pw");
  ASSERT_TRUE(save_characters(context, {with_password(ann, ""), bob}));
  auto ids = store().stored_ids().value();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"1700000000031", "1700000000032"}));
  EXPECT_EQ(read_list(get_characters(context)), (std::vector<Character>{ann, bob}));
}

// Older launchers gave two characters added in the same millisecond the
// same id, and so one store item: the later password overwrote the earlier.
// The later character gets the next free millisecond as its id, the file is
// written back with it, and each keeps the password it had.
TEST_F(CharacterStore, RepeatedIdGetsAnIdAndItemOfItsOwn) {
  const auto ann = character("1700000000001", "Ann", "ann-secret", true);
  const auto cy = character("1700000000002", "Cy", "cy-secret");
  const auto bob = character("1700000000001", "Bob", "bob-secret");
  struct Case {
    const char* name;
    std::vector<Character> file;
    std::vector<std::pair<std::string, std::string>> items;
    std::vector<Character> expected;
  };
  const std::vector<Case> cases = {
      {"plain passwords in the file", {ann, cy, bob}, {},
       {ann, cy, with_password(bob, "bob-secret")}},
      // Here the shared item holds whichever password was stored last; both
      // characters read it until now, and both still do.
      {"passwords already in the store",
       {with_password(ann, ""), with_password(cy, ""), with_password(bob, "")},
       {{"1700000000001", "shared"}, {"1700000000002", "cy-secret"}},
       {with_password(ann, "shared"), cy, with_password(bob, "shared")}},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    const auto leftover = store().stored_ids().value();
    for (const auto& id : leftover) ASSERT_TRUE(store().remove_password(id));
    test::TempHome home;
    const auto path = home.settings_dir() / "characters.json";
    ordered_json list = ordered_json::array();
    for (const auto& ch : c.file) list.push_back(to_json_value(ch));
    test::spit(path, to_pretty_text(list));
    for (const auto& [id, password] : c.items) ASSERT_TRUE(store().store_password(id, "x", password));

    c.expected[2].id = "1700000000003";
    EXPECT_EQ(read_list(get_characters(context)), c.expected);
    EXPECT_EQ(test::slurp(path), characters_file_text(c.expected));
    EXPECT_EQ(read_list(get_characters(context)), c.expected) << "read again";

    // Deleting one of the two leaves the other its password.
    ASSERT_TRUE(save_characters(context, {c.expected[1], c.expected[2]}));
    EXPECT_EQ(store().find_password("1700000000001").value(), std::nullopt);
    EXPECT_EQ(store().find_password("1700000000003").value(), c.expected[2].passwordHash);
  }
}

// One save can list one id twice too (a page of an older launcher, another
// tool): the later character gets an id and an item of its own before any
// password is stored, by the same rule as a file read, so neither ends up
// with the other's password. The page keeps sending the repeat under the
// shared id until it reads the list again, so a save of the same list finds
// the id the last one gave it; a repeat sent with "" (its password was never
// read) keeps the one it had.
TEST_F(CharacterStore, RepeatedIdsInOneSaveGetIdsAndItemsOfTheirOwn) {
  test::TempHome home;
  const auto first = character("5", "x", "First-111"), second = character("5", "y", "Second-222");
  auto renumbered = [](Character c, std::string id) {
    c.id = std::move(id);
    return c;
  };
  const std::vector<Character> saved = {first, renumbered(second, "6")};
  auto stored_ids = [&] {
    auto ids = store().stored_ids().value();
    std::sort(ids.begin(), ids.end());
    return ids;
  };

  ASSERT_TRUE(save_characters(context, {first, second}));
  EXPECT_EQ(read_list(get_characters(context)), saved);
  EXPECT_EQ(test::slurp(home.settings_dir() / "characters.json"), characters_file_text(saved));

  ASSERT_TRUE(save_characters(context, {first, second})) << "the page saves what it holds again";
  EXPECT_EQ(read_list(get_characters(context)), saved);
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"5", "6"}));

  ASSERT_TRUE(save_characters(context, {with_password(first, ""), with_password(second, "")}));
  EXPECT_EQ(read_list(get_characters(context)), saved) << "passwords the page did not have";

  const auto a = character("7", "a", "pw-a"), b = character("7", "b", "pw-b"), c = character("7", "c", "pw-c");
  ASSERT_TRUE(save_characters(context, {a, b, c}));
  EXPECT_EQ(read_list(get_characters(context)), (std::vector<Character>{a, renumbered(b, "8"), renumbered(c, "9")}));
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"7", "8", "9"}));
}

// Caps the size of files this process writes, so the characters file cannot
// be written: a save stops where a kill between store and file would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit capped = saved_;
    capped.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &capped);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

// Ann was deleted and Bob added in the same millisecond (or after the clock
// went back), so Bob has Ann's old id. A save that stops before the file is
// replaced leaves the file with Ann in it: she must not read Bob's password.
TEST_F(CharacterStore, InterruptedSaveNeverGivesACharacterAnotherPassword) {
  test::TempHome home;
  const auto ann = character("1700000000001", "Ann", "a-pw");
  ASSERT_TRUE(save_characters(context, {ann}));
  const auto bob = character("1700000000001", "Bob", "b-pw"), cy = character("1700000000002", "Cy", "c-pw");
  {
    FileSizeLimit limit(8);
    EXPECT_FALSE(save_characters(context, {bob, cy}).has_value());
  }
  const auto after_stop = read_list(get_characters(context));
  ASSERT_EQ(after_stop.size(), 1u);
  EXPECT_EQ(after_stop[0].username, "Ann");
  EXPECT_NE(after_stop[0].passwordHash, "b-pw");

  ASSERT_TRUE(save_characters(context, {bob, cy}));
  EXPECT_EQ(read_list(get_characters(context)), (std::vector<Character>{bob, cy}));
}

// The launcher calls these on the GTK main thread while its loop runs; the
// synchronous libsecret calls must neither block on nor disturb that loop.
TEST_F(CharacterStore, WorksFromInsideARunningMainLoop) {
  test::TempHome home;
  struct Call {
    Context* context;
    GMainLoop* loop;
    std::vector<Character> read;
    bool saved = false;
  } call{&context, g_main_loop_new(nullptr, FALSE), {}};
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        c->saved = save_characters(*c->context, {character("1", "Ann", "a-pw")}).has_value();
        c->read = read_list(get_characters(*c->context));
        g_main_loop_quit(c->loop);
        return G_SOURCE_REMOVE;
      },
      &call);
  g_main_loop_run(call.loop);
  g_main_loop_unref(call.loop);
  EXPECT_TRUE(call.saved);
  EXPECT_EQ(call.read, std::vector<Character>{character("1", "Ann", "a-pw")});
}

}  // namespace
}  // namespace razoriv
