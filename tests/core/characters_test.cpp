/*
 * Tests the character list kept in characters.json under the settings directory, and how passwords
 * move between that file and a secret store. Most tests give each case a temporary home, write raw
 * file text, then call get_characters or save_characters directly or through dispatch_here. They
 * compare the exact file bytes, the returned list and the store's items. One group runs the
 * command-line tool in a child process with the session bus pointed at a missing socket, so the
 * store cannot be reached. The CharacterStore fixture instead wires a test keyring into the
 * Context.
 */
#include "characters.hpp"

#include <glib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_dispatch.hpp"
#include "keyring_session.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Fixes createdAt to a single value so that equality between expected and read characters turns
// only on the fields given here; quick_launch defaults to false.
Character character(std::string id, std::string username, std::string password, bool quick_launch = false) {
  return {std::move(id), std::move(username), std::move(password), quick_launch, "2025-11-06T11:34:32.123Z"};
}

// Converts between the two json types by printing and reparsing the text.
json as_plain_json(const ordered_json& value) { return json::parse(value.dump()); }

// Builds the argument object the save_characters command takes, one element per character in list
// order.
json save_args(const std::vector<Character>& list) {
  json characters = json::array();
  for (const auto& c : list) characters.push_back(as_plain_json(to_json_value(c)));
  return json{{"characters", characters}};
}

// Failures are recorded but do not abort the test; an error reply or an undecodable list yields an
// empty vector, so the caller's comparison also fails and shows what was missing.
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

// An empty list is exactly "[]", while a non-empty one uses two-space indents and one field per
// line, with no trailing newline. Every passwordHash is written blank even though each Character
// carries a password.
TEST(CharacterFile, LayoutIsExactAndHoldsNoPassword) {
  EXPECT_EQ(characters_file_text({}), "[]");
  const std::vector<Character> list = {
      {"1700000000001", "Ann", "ann-secret", true, "2025-11-06T11:34:32.123Z"},
      {"1700000000002", "Bob", "bob \"quoted\" secret", false, "2025-11-06T11:35:00.000Z"},
  };
  EXPECT_EQ(characters_file_text(list), kMigratedFile);
}

// name serves both as the printed parameter and as the generated test name suffix, so it must stay
// a valid identifier.
struct InvalidFileCase {
  const char* name;
  std::string text;
};

// Makes gtest print the case name rather than the struct's raw bytes.
void PrintTo(const InvalidFileCase& c, std::ostream* os) { *os << c.name; }

class InvalidCharacterFile : public ::testing::TestWithParam<InvalidFileCase> {};

// Any fault anywhere gives the page an empty list, never the valid part, and
// leaves the file for the user.
TEST_P(InvalidCharacterFile, ReadsAsEmptyAndStaysAsItWas) {
  // Context is built with settings only.
  test::TempHome home;
  const auto path = home.settings_dir() / "characters.json";
  test::spit(path, GetParam().text);
  Context context{.settings = build_settings()};
  auto reply = get_characters(context);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->dump(), "[]");
  // A read leaves a bad file byte for byte as it was; setting it aside happens only on a later
  // save.
  EXPECT_EQ(test::slurp(path), GetParam().text);
}

// One complete record; the cases splice it in so that the added fragment is each case's only
// fault.
const std::string kValid = R"({"id": "1", "username": "a", "passwordHash": "", "quickLaunch": false, "createdAt": "t"})";

// In the first case a record lacking createdAt sits between two valid ones, so a reader that
// skipped bad elements would return two characters instead of none. "truncated" cuts the record
// after 30 characters, and "not_utf8" adds a 0xFF byte inside an open string.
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
  // Reading when no file exists returns an empty list and must not create the file.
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
  // The message names the argument, the command, the element index and the missing field, and no
  // file is created.
  EXPECT_EQ(reply.error(), "invalid args `characters` for command `save_characters`: element 0: missing field `createdAt`");
  EXPECT_FALSE(fs::exists(home.settings_dir() / "characters.json"));
}

struct CliRun {
  // Stays -1 when spawning fails or the child does not exit normally.
  int status = -1;
  std::string out;
  std::string err;
};

// The real tool, so the front end's own secret store is what is exercised.
CliRun run_cli(const std::vector<std::string>& args) {
  // RAZORIV_CLI is used as a path, since G_SPAWN_DEFAULT does not search PATH. argv points into
  // words, which must outlive the spawn, and it ends with a null entry.
  std::vector<std::string> words = {RAZORIV_CLI};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait_status = 0;
  GError* error = nullptr;
  CliRun run;
  // A null working directory and environment make the child inherit the test's own, which is how
  // the bus address set by UnreachableStore reaches it.
  if (g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &wait_status,
                   &error)) {
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  } else {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  run.out = out ? out : "";
  run.err = err ? err : "";
  g_free(out);
  g_free(err);
  return run;
}

// A session bus address where nothing listens: the store cannot be reached.
struct UnreachableStore {
  // home is declared before env, so the temporary directory exists when the constructor builds the
  // socket path inside it; nothing creates no-bus, so connecting fails.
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
  // With no store the tool still answers: it returns the plain passwords and leaves the file as it
  // was, without moving them anywhere.
  auto run = run_cli({"get_characters"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  auto list = read_value<std::vector<Character>>(json::parse(run.out));
  ASSERT_TRUE(list.has_value()) << run.out;
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].passwordHash, "ann-secret");
  EXPECT_EQ((*list)[1].passwordHash, "bob \"quoted\" secret");
  EXPECT_EQ(test::slurp(path), kPlainFile);
}

TEST(UnreachableSecretStore, SaveFailsWithTheStoreTextAndLeavesTheFile) {
  UnreachableStore setup;
  const auto path = setup.home.settings_dir() / "characters.json";
  test::spit(path, kMigratedFile);
  auto run = run_cli({"save_characters", save_args({character("9", "Cy", "cy-secret")}).dump()});
  // Exit status 1 with stdout holding a JSON string is the error form checked here.
  EXPECT_EQ(run.status, 1);
  const auto error = json::parse(run.out);
  ASSERT_TRUE(error.is_string()) << run.out;
  // GLib's own words for the missing bus, not a text of ours.
  EXPECT_TRUE(contains(error.get<std::string>(), "connect")) << error;
  // The new password must appear in neither output stream.
  EXPECT_FALSE(contains(run.out + run.err, "cy-secret"));
  EXPECT_EQ(test::slurp(path), kMigratedFile);
  // A count of one means only characters.json remains, with no temporary or backup file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(setup.home.settings_dir()), fs::directory_iterator()), 1)
      << "nothing written beside the file";
}

class CharacterStore : public test::KeyringTest {
 protected:
  Context context{.settings = build_settings(), .secrets = nullptr};
  void SetUp() override {
    KeyringTest::SetUp();
    // store() is only usable after KeyringTest::SetUp, which is why secrets starts as nullptr and
    // is filled in here.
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
  // The first read returns the plain passwords, rewrites the file with blank passwordHash values
  // and stores each password under the character's id. The second read can then only have found
  // them in the store.
  EXPECT_EQ(test::slurp(path), kMigratedFile);
  EXPECT_EQ(store().find_password("1700000000002").value(), "bob \"quoted\" secret");
  EXPECT_EQ(read_list(get_characters(context)), expected) << "the second read finds them in the store";
  EXPECT_EQ(test::slurp(path), kMigratedFile);
}

TEST_F(CharacterStore, DeletingACharacterRemovesItsItem) {
  test::TempHome home;
  const auto ann = character("1", "Ann", "a-pw"), bob = character("2", "Bob", "b-pw"), cy = character("3", "Cy", "c-pw");
  ASSERT_TRUE(save_characters(context, {ann, bob, cy}));
  // Saving without Bob must delete item "2"; find_password succeeds and yields nullopt for it.
  ASSERT_TRUE(save_characters(context, {ann, cy}));
  EXPECT_EQ(store().find_password("2").value(), std::nullopt);
  EXPECT_EQ(read_list(get_characters(context)), (std::vector<Character>{ann, cy}));

  // An empty list clears every stored id and writes "[]".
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
  // No "pw-" prefix may reach the file.
  EXPECT_FALSE(contains(test::slurp(home.settings_dir() / "characters.json"), "pw-"));
}

TEST_F(CharacterStore, UnknownKeyIsNotWritten) {
  test::TempHome home;
  json args = save_args({character("1", "Ann", "a-pw", true)});
  args["characters"][0]["nickname"] = "Annie";
  // The unknown nickname key is accepted in the arguments but dropped from the file.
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

// Matches backups by prefix only; the suffix after "bak-" is not checked.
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
    // The read leaves the bad file alone, and the save is what moves it aside before writing "[]".
    ASSERT_TRUE(save_characters(context, {}));

    EXPECT_EQ(test::slurp(path), "[]");
    const auto aside = kept_aside(home.settings_dir());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::slurp(aside[0]), text);
    // One log line in launcher.log under the data directory records the backup path.
    EXPECT_EQ(test::slurp(home.data_dir() / "launcher.log"),
              "Unreadable characters.json kept aside as " + aside[0].string() + "\n");

    // Once replaced, the file is sound again and later saves keep nothing.
    ASSERT_TRUE(save_characters(context, {character("1", "Ann", "a-pw")}));
    // The backup count stays at one, since a sound file is overwritten without being kept.
    EXPECT_EQ(kept_aside(home.settings_dir()).size(), 1u);
  }
}

// The launcher calls these on the GTK main thread while its loop runs; the
// synchronous libsecret calls must neither block on nor disturb that loop.
TEST_F(CharacterStore, WorksFromInsideARunningMainLoop) {
  // Call lives on this stack frame until g_main_loop_run returns, so the idle callback may point
  // at it.
  test::TempHome home;
  struct Call {
    Context* context;
    GMainLoop* loop;
    std::vector<Character> read;
    bool saved = false;
  } call{&context, g_main_loop_new(nullptr, FALSE), {}};
  // The idle source runs once the loop starts and returns G_SOURCE_REMOVE, so it runs only once.
  // If the store calls blocked on this loop, g_main_loop_quit would never be reached and the test
  // would hang.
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
