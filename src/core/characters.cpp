#include "characters.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>

#include "file_io.hpp"
#include "launcher_log.hpp"
#include "paths.hpp"
#include "secret_store.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;

// Nothing when the file is missing, unreadable or wrong anywhere: a partial
// list would look like a deletion to the page.
std::optional<std::vector<Character>> read_characters_file(const fs::path& path) {
  auto text = read_whole_file(path);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  auto doc = parse_strict(*text);
  if (!doc) return std::nullopt;
  auto list = read_value<std::vector<Character>>(*doc);
  if (!list) return std::nullopt;
  return std::move(*list);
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
  if (!fs::is_regular_file(path, ignored) || read_characters_file(path)) return {};
  const std::string base = path.filename().string() + ".bak-" + utc_stamp();
  fs::path aside = path.parent_path() / base;
  for (int n = 2; fs::exists(fs::symlink_status(aside, ignored)); ++n) {
    aside = path.parent_path() / (base + "-" + std::to_string(n));
  }
  if (std::rename(path.c_str(), aside.c_str()) != 0) return fail(os_error_text(errno));
  // The log is a courtesy here; failing to write it must not stop the save.
  (void)append_log_line("Unreadable " + path.filename().string() + " kept aside as " + aside.string());
  return {};
}

ordered_json to_json_list(const std::vector<Character>& characters) {
  ordered_json list = ordered_json::array();
  for (const auto& c : characters) list.push_back(to_json_value(c));
  return list;
}

}  // namespace

Result<Character> read_json(const json& v, std::type_identity<Character>) {
  Character c;
  FieldReader r(v, "Character");
  r.required("id", c.id)
      .required("username", c.username)
      .required("passwordHash", c.passwordHash)
      .required("quickLaunch", c.quickLaunch)
      .required("createdAt", c.createdAt);
  if (r.error()) return fail(*r.error());
  return c;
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

  // Once the store fails, asking it again for every character would only
  // repeat the failure (or the time-out) many times over.
  SecretStore* store = context.secrets;
  bool store_usable = store != nullptr;
  bool moved_plain_password = false;
  for (auto& c : characters) {
    if (!store_usable) break;
    if (!c.passwordHash.empty()) {
      // An older launcher kept the password itself in the file.
      if (store->store_password(c.id, c.username, c.passwordHash)) {
        moved_plain_password = true;
      } else {
        store_usable = false;
      }
    } else if (auto found = store->find_password(c.id); !found) {
      store_usable = false;
    } else if (*found) {
      c.passwordHash = std::move(**found);
    }
  }
  // Only when every plain password is safe in the store may the file forget
  // them; a failed rewrite just means the next read migrates again.
  if (moved_plain_password && store_usable) (void)replace_file_atomically(path, characters_file_text(characters));
  return to_json_list(characters);
}

Result<ordered_json> save_characters(Context& context, const std::vector<Character>& characters) {
  SecretStore* store = context.secrets;
  if (!store) return fail("No secret store is available");
  for (const auto& c : characters) {
    if (auto stored = store->store_password(c.id, c.username, c.passwordHash); !stored) return fail(stored.error());
  }
  auto ids = store->stored_ids();
  if (!ids) return fail(ids.error());
  std::set<std::string> kept;
  for (const auto& c : characters) kept.insert(c.id);
  for (const auto& id : *ids) {
    if (kept.contains(id)) continue;
    if (auto removed = store->remove_password(id); !removed) return fail(removed.error());
  }

  const fs::path path = characters_file_path();
  if (auto aside = keep_unreadable_file_aside(path); !aside) return fail(aside.error());
  if (auto written = replace_file_atomically(path, characters_file_text(characters)); !written) {
    return fail(written.error());
  }
  return nullptr;
}

}  // namespace razoriv
