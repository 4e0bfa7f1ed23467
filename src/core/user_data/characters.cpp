#include "user_data/characters.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "app/launcher_log.hpp"
#include "app/paths.hpp"
#include "base/file_io.hpp"
#include "base/path_text.hpp"
#include "base/utf8_text.hpp"
#include "user_data/secret_store.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;

// Nothing when the file is missing, unreadable or wrong anywhere.
std::optional<std::vector<Character>> read_characters_file(const fs::path& path) {
  auto text = read_whole_file(path);
  if (!text) return std::nullopt;
  return characters_from_text(*text);
}

std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// A file that exists but does not read as a list may be the only copy of the
// user's characters (a hand edit gone wrong, a disk fault, a newer format);
// reading gave the page an empty list, so the save that follows would
// replace it with that. Move it out of the way instead and say where.
Result<> keep_unreadable_file_aside(const fs::path& path) {
  std::error_code ignored;
  if (!fs::is_regular_file(path, ignored)) return {};
  const std::string base = path.filename().string() + ".bak-" + utc_stamp();
  fs::path aside = path.parent_path() / base;
  for (int n = 2; fs::exists(fs::symlink_status(aside, ignored)); ++n) {
    aside = path.parent_path() / (base + "-" + std::to_string(n));
  }
  if (std::rename(path.c_str(), aside.c_str()) != 0) return fail(os_error_text(errno));
  // The log is a courtesy here; failing to write it must not stop the save.
  (void)append_log_line("Unreadable " + path_text(path.filename()) + " kept aside as " + path_text(aside));
  return {};
}

// The id the page would have chosen had it seen the clash: the next
// millisecond nobody uses yet. An id that is not a millisecond count starts
// from now.
std::string next_free_id(const std::string& id, const std::set<std::string>& taken) {
  unsigned long long ms = 0;
  const char* end = id.data() + id.size();
  if (auto [stop, error] = std::from_chars(id.data(), end, ms); id.empty() || error != std::errc{} || stop != end) {
    ms = static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
  }
  while (taken.contains(std::to_string(ms))) ++ms;
  return std::to_string(ms);
}

// A file from an older launcher (or edited by hand) can hold one id twice,
// and so give two characters one store item, where the later password
// overwrote the earlier. Every repeat after the first gets an id of its own;
// the result maps each renamed position to the id it shared.
std::map<std::size_t, std::string> give_repeated_ids_their_own(std::vector<Character>& characters,
                                                                SecretStore* store) {
  std::set<std::string> taken;
  std::vector<std::size_t> repeats;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    if (!taken.insert(characters[i].id).second) repeats.push_back(i);
  }
  std::map<std::size_t, std::string> renamed;
  if (repeats.empty()) return renamed;
  // An item under an id nobody in the file uses still belongs to someone
  // (a file kept aside, say); a new id must not land on it. A store that
  // cannot say only loses that precaution.
  if (store) {
    if (auto ids = store->stored_ids()) taken.insert(ids->begin(), ids->end());
  }
  for (std::size_t i : repeats) {
    renamed[i] = characters[i].id;
    characters[i].id = next_free_id(characters[i].id, taken);
    taken.insert(characters[i].id);
  }
  return renamed;
}

// Which user names each id of the file stood for, so a save can tell a
// character kept from an id taken over by a new one. Nothing when the file
// is missing or does not read: then nothing is known about its ids.
std::optional<std::map<std::string, std::set<std::string>>> names_by_id(const fs::path& path) {
  auto stored = read_characters_file(path);
  if (!stored) return std::nullopt;
  std::map<std::string, std::set<std::string>> names;
  for (const auto& c : *stored) names[c.id].insert(c.username);
  return names;
}

ordered_json to_json_list(const std::vector<Character>& characters) {
  ordered_json list = ordered_json::array();
  for (const auto& c : characters) list.push_back(to_json_value(c));
  return list;
}

}  // namespace

std::optional<std::vector<Character>> characters_from_text(std::string_view text) {
  if (!is_well_formed_utf8(text)) return std::nullopt;
  auto doc = parse_strict(text);
  if (!doc) return std::nullopt;
  auto list = read_value<std::vector<Character>>(*doc);
  if (!list) return std::nullopt;
  return std::move(*list);
}

Result<Character> read_json(const json& v, std::type_identity<Character>) {
  Character c;
  FieldReader r(v, "Character");
  r.required("id", c.id)
      .required("username", c.username)
      .required("passwordHash", c.passwordHash)
      .required("quickLaunch", c.quickLaunch)
      .required("createdAt", c.createdAt);
  return r.finish(std::move(c));
}

ordered_json to_json_value(const Character& c) {
  ordered_json out = ordered_json::object();
  out["id"] = c.id;
  out["username"] = c.username;
  out["passwordHash"] = c.passwordHash;
  out["quickLaunch"] = c.quickLaunch;
  out["createdAt"] = c.createdAt;
  return out;
}

std::string characters_file_text(const std::vector<Character>& characters) {
  ordered_json list = ordered_json::array();
  for (Character c : characters) {
    c.passwordHash.clear();
    list.push_back(to_json_value(c));
  }
  return to_pretty_text(list);
}

Result<ordered_json> get_characters(Context& context) {
  const fs::path path = characters_file_path();
  auto stored = read_characters_file(path);
  if (!stored) return ordered_json::array();
  std::vector<Character> characters = std::move(*stored);

  SecretStore* store = context.secrets;
  // Repeated ids are made unique in the reply whatever the store does, so
  // the page never holds two characters that one save would pair with one
  // password; the file follows once their items are in place.
  const auto renamed = give_repeated_ids_their_own(characters, store);
  bool rewrite = !renamed.empty();

  // Once the store fails, asking it again for every character would only
  // repeat the failure (or the unlock prompt) many times over.
  bool store_usable = store != nullptr;
  for (std::size_t i = 0; i < characters.size() && store_usable; ++i) {
    Character& c = characters[i];
    const auto shared = renamed.find(i);
    if (!c.passwordHash.empty()) {
      // An older launcher kept the password itself in the file.
      store_usable = store->store_password(c.id, c.username, c.passwordHash).has_value();
      rewrite = true;
    } else if (auto found = store->find_password(shared == renamed.end() ? c.id : shared->second); !found) {
      store_usable = false;
    } else if (*found) {
      c.passwordHash = std::move(**found);
      // Both characters have read the shared item until now; each keeps
      // that password, in an item of its own from here on.
      if (shared != renamed.end()) {
        store_usable = store->store_password(c.id, c.username, c.passwordHash).has_value();
      }
    }
  }
  // Only when every password is safe under the ids about to be written may
  // the file forget them or take the new ids; a failed rewrite just means
  // the next read does the same again.
  if (rewrite && store_usable) (void)replace_file_atomically(path, characters_file_text(characters));
  return to_json_list(characters);
}

// The steps are ordered so that a save cut short anywhere (a kill, a full
// disk, a refusal from the store) never leaves a character in the file
// paired with another character's password:
//   1. passwords of characters new to the file, and of characters the file
//      already holds under the same id and user name, go to the store. The
//      old file does not name the new ids, and a kept character's item only
//      ever holds that character's own password, old or new;
//   2. items the new file will not pair with their owner are removed: those
//      of deleted characters, and those of ids a different character has
//      taken over. Cut short here, a character reads as "", never wrong;
//   3. the file is replaced;
//   4. a taken-over id gets its new owner's password, now that the file no
//      longer names the old owner.
// Every step that can be refused before the file is written leaves the file
// as it was, so the page's next save repeats the whole change.
Result<ordered_json> save_characters(Context& context, const std::vector<Character>& characters) {
  SecretStore* store = context.secrets;
  if (!store) return fail("No secret store is available");
  const fs::path path = characters_file_path();
  const auto before = names_by_id(path);

  std::set<std::string> kept;
  std::set<std::string> taken_over;
  for (const auto& c : characters) {
    kept.insert(c.id);
    if (!before) continue;
    if (auto old = before->find(c.id); old != before->end() && !old->second.contains(c.username)) {
      taken_over.insert(c.id);
    }
  }

  // "" is what the page holds when the store could not be read at start
  // (a locked keyring, a dismissed prompt); the page never accepts it as a
  // password, so it never replaces what the store has.
  auto has_password = [](const Character& c) { return !c.passwordHash.empty(); };
  for (const auto& c : characters) {
    if (!has_password(c) || taken_over.contains(c.id)) continue;
    if (auto stored = store->store_password(c.id, c.username, c.passwordHash); !stored) return fail(stored.error());
  }
  // Only ids the file named are removed: when it did not read, the items
  // in the store may be all that is left of the characters it held.
  if (before) {
    for (const auto& [id, names] : *before) {
      if (kept.contains(id) && !taken_over.contains(id)) continue;
      if (auto removed = store->remove_password(id); !removed) return fail(removed.error());
    }
  }

  if (!before) {
    if (auto aside = keep_unreadable_file_aside(path); !aside) return fail(aside.error());
  }
  if (auto written = replace_file_atomically(path, characters_file_text(characters)); !written) {
    return fail(written.error());
  }

  for (const auto& c : characters) {
    if (!has_password(c) || !taken_over.contains(c.id)) continue;
    if (auto stored = store->store_password(c.id, c.username, c.passwordHash); !stored) return fail(stored.error());
  }
  return nullptr;
}

}  // namespace razoriv
