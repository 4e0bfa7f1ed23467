#include "user_data/characters.hpp"

#include <algorithm>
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

constexpr const char* kNoSecretStoreText = "No secret store is available";
// Some hundred thousand characters, where the page keeps fifteen; a larger
// file reads as an unreadable one (and is kept aside before a save).
constexpr std::uint64_t kMostCharactersFileBytes = std::uint64_t{16} << 20;
constexpr const char* kReadWhileLockedText = "it was locked when the characters were loaded";

// Nothing when the file is missing, unreadable or wrong anywhere.
std::optional<std::vector<Character>> read_characters_file(const fs::path& path) {
  auto text = read_whole_file(path, kMostCharactersFileBytes);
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

std::string kept_aside_prefix(const fs::path& path) { return path.filename().string() + ".bak-"; }

// Whether an unreadable file was kept aside beside `path` and is still
// there: the store's items of its characters are then the only passwords
// that file will ever find again.
bool has_file_kept_aside(const fs::path& path) {
  const std::string prefix = kept_aside_prefix(path);
  std::error_code error;
  for (fs::directory_iterator it(path.parent_path(), error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with(prefix)) return true;
  }
  return false;
}

// A file that exists but does not read as a list may be the only copy of the
// user's characters (a hand edit gone wrong, a disk fault, a newer format);
// reading gave the page an empty list, so the save that follows would
// replace it with that. Move it out of the way instead and say where.
Result<> keep_unreadable_file_aside(const fs::path& path) {
  std::error_code ignored;
  if (!fs::is_regular_file(path, ignored)) return {};
  const std::string base = kept_aside_prefix(path) + utc_stamp();
  fs::path aside = path.parent_path() / base;
  for (int n = 2; fs::exists(fs::symlink_status(aside, ignored)); ++n) {
    aside = path.parent_path() / (base + "-" + std::to_string(n));
  }
  if (std::rename(path.c_str(), aside.c_str()) != 0) return fail(os_error_text(errno));
  // The log is a courtesy here; failing to write it must not stop the save.
  (void)append_log_line("Unreadable " + path_text(path.filename()) + " kept aside as " + path_text(aside));
  return {};
}

// The user names each id of a characters file stands for.
using NamesById = std::map<std::string, std::set<std::string>>;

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

// A file from an older launcher (or edited by hand), or one save, can hold
// one id twice, and so give two characters one store item, where the later
// password overwrote the earlier. Every repeat after the first gets an id of
// its own; the result maps each renamed position to the id it shared.
//
// `earlier`, for a save, is what the file held before it: a repeat whose
// user name the file lists under an id the new list does not use gets that
// id back, as an earlier save of the same list gave it, since the page keeps
// sending the repeat under the shared id until it reads the list again.
std::map<std::size_t, std::string> give_repeated_ids_their_own(std::vector<Character>& characters, SecretStore* store,
                                                               const NamesById& earlier = {}) {
  std::set<std::string> listed;
  std::vector<std::size_t> repeats;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    if (!listed.insert(characters[i].id).second) repeats.push_back(i);
  }
  std::map<std::size_t, std::string> renamed;
  if (repeats.empty()) return renamed;
  // An item under an id nobody in the file uses still belongs to someone
  // (a file kept aside, say); a new id must not land on it. A store that
  // cannot say only loses that precaution.
  std::set<std::string> taken = listed;
  if (store) {
    if (auto ids = store->stored_ids()) taken.insert(ids->begin(), ids->end());
  }
  for (const auto& [id, names] : earlier) taken.insert(id);
  std::set<std::string> given_back;
  for (std::size_t i : repeats) {
    renamed[i] = characters[i].id;
    const auto own = std::ranges::find_if(earlier, [&](const auto& entry) {
      return !listed.contains(entry.first) && !given_back.contains(entry.first) &&
             entry.second.contains(characters[i].username);
    });
    if (own != earlier.end()) {
      characters[i].id = own->first;
      given_back.insert(own->first);
    } else {
      characters[i].id = next_free_id(characters[i].id, taken);
    }
    taken.insert(characters[i].id);
  }
  return renamed;
}

// Which user names each id of the file stood for, so a save can tell a
// character kept from an id taken over by a new one. No file is an empty
// list; nothing when the file is there but does not read (or cannot even
// be looked at): then nothing is known about its ids.
std::optional<NamesById> names_by_id(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return NamesById{};
  if (error) return std::nullopt;
  auto stored = read_characters_file(path);
  if (!stored) return std::nullopt;
  NamesById names;
  for (const auto& c : *stored) names[c.id].insert(c.username);
  return names;
}

ordered_json to_json_list(const std::vector<Character>& characters) {
  ordered_json list = ordered_json::array();
  for (const auto& c : characters) list.push_back(to_json_value(c));
  return list;
}

}  // namespace

std::string unread_password_text(std::string_view reason) {
  return "Could not read the saved passwords from your keyring (" + std::string(reason) +
         "). Unlock your keyring and press Check for Updates.";
}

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
  auto store_id = [&](std::size_t i) {
    const auto shared = renamed.find(i);
    return shared == renamed.end() ? characters[i].id : shared->second;
  };

  // Once the store fails, asking it again for every character would only
  // repeat the failure (or the unlock prompt) many times over.
  std::optional<std::string> store_problem;
  if (!store) store_problem = kNoSecretStoreText;
  std::size_t asked = 0;  // characters before this one were answered for
  for (; asked < characters.size(); ++asked) {
    if (store_problem) break;
    Character& c = characters[asked];
    if (!c.passwordHash.empty()) {
      // An older launcher kept the password itself in the file.
      if (auto kept = store->store_password(c.id, c.username, c.passwordHash); !kept) store_problem = kept.error();
      rewrite = true;
    } else if (auto found = store->find_password(store_id(asked)); !found) {
      store_problem = found.error();
      break;
    } else if (*found) {
      c.passwordHash = std::move(**found);
      // Both characters have read the shared item until now; each keeps
      // that password, in an item of its own from here on.
      if (renamed.contains(asked)) {
        if (auto kept = store->store_password(c.id, c.username, c.passwordHash); !kept) store_problem = kept.error();
      }
    }
  }
  // Only when every password is safe under the ids about to be written may
  // the file forget them or take the new ids; a failed rewrite just means
  // the next read does the same again.
  if (rewrite && !store_problem) (void)replace_file_atomically(path, characters_file_text(characters));

  ordered_json list = to_json_list(characters);
  if (store_problem) {
    // A character the store was not asked about, or would not answer for,
    // has "" where its password belongs. Where the store can still list
    // its items (a locked keyring can), only those with an item are marked;
    // otherwise every such character is, since the page must not take ""
    // for a password it can hand to the game.
    std::optional<std::set<std::string>> held;
    if (store) {
      if (auto ids = store->stored_ids()) held.emplace(ids->begin(), ids->end());
    }
    const std::string text = unread_password_text(*store_problem);
    for (std::size_t i = asked; i < characters.size(); ++i) {
      if (!characters[i].passwordHash.empty()) continue;
      if (held && !held->contains(store_id(i))) continue;
      list[i][kPasswordUnreadKey] = text;
    }
  }
  return list;
}

// The steps are ordered so that a save cut short anywhere (a kill, a full
// disk, a refusal from the store) never leaves a character in the file
// paired with another character's password:
//   1. passwords of characters new to the file, and of characters the file
//      already holds under the same id and user name, go to the store. The
//      old file does not name the new ids, and a kept character's item only
//      ever holds that character's own password, old or new;
//   2. items the new file will not pair with their owner are removed: those
//      of characters not in the list, and those of ids a different
//      character has taken over. Cut short here, a character reads as "",
//      never wrong;
//   3. the file is replaced;
//   4. a taken-over id gets its new owner's password, now that the file no
//      longer names the old owner.
// Every step that can be refused before the file is written leaves the file
// as it was, so the page's next save repeats the whole change.
Result<ordered_json> save_characters(Context& context, const std::vector<Character>& listed) {
  SecretStore* store = context.secrets;
  if (!store) return fail(kNoSecretStoreText);
  const fs::path path = characters_file_path();
  const auto before = names_by_id(path);

  // Ids the list repeats are made unique first, as when a file repeats
  // them, so that every step below pairs each character with its own item.
  std::vector<Character> characters = listed;
  const auto renamed = give_repeated_ids_their_own(characters, store, before.value_or(NamesById{}));
  for (const auto& [i, shared] : renamed) {
    Character& c = characters[i];
    // "" leaves the stored password as it is. Until now the repeat read the
    // item of the id it shared; under a new id it keeps that password.
    if (!c.passwordHash.empty() || (before && before->contains(c.id))) continue;
    auto found = store->find_password(shared);
    if (!found) return fail(found.error());
    if (*found) c.passwordHash = std::move(**found);
  }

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
  // Every other item of this launcher goes, whoever listed it: a file
  // removed by hand, or a save from another launcher, may have been the
  // last to name it. A file that is there and does not read keeps them all:
  // the items may be all that is left of the characters it held. Once it is
  // kept aside, and for as long as the player keeps it, only the ids the
  // replaced file named are removed, so its passwords wait for it.
  if (before) {
    std::set<std::string> candidates;
    if (has_file_kept_aside(path)) {
      for (const auto& [id, names] : *before) candidates.insert(id);
    } else {
      auto stored = store->stored_ids();
      if (!stored) return fail(stored.error());
      candidates.insert(stored->begin(), stored->end());
    }
    for (const auto& id : candidates) {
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

Result<> refuse_unread_password(Context& context, std::string_view username, std::string_view password) {
  // Only the user name decides whether credentials reach the game, so only
  // a named character with nothing for a password can be one whose
  // password the page never got.
  if (username.empty() || !password.empty()) return {};
  auto stored = read_characters_file(characters_file_path());
  if (!stored) return {};
  std::vector<std::string> ids;
  for (const auto& c : *stored) {
    if (c.username == username) ids.push_back(c.id);
  }
  if (ids.empty()) return {};

  SecretStore* store = context.secrets;
  if (!store) return fail(unread_password_text(kNoSecretStoreText));
  // Listing items neither unlocks nor prompts; a character without an item
  // really has no password.
  auto held = store->stored_ids();
  if (!held) return fail(unread_password_text(held.error()));
  for (const auto& id : ids) {
    if (std::ranges::find(*held, id) == held->end()) continue;
    auto found = store->find_password(id);
    if (!found) return fail(unread_password_text(found.error()));
    // Open now, but the page still holds what it read while it was not.
    return fail(unread_password_text(kReadWhileLockedText));
  }
  return {};
}

}  // namespace razoriv
