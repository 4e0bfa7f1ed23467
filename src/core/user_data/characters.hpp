#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.hpp"

namespace razoriv {

// `passwordHash` is a misnomer kept for the page: everywhere but the file it
// is the password in plain text, as the game client needs it; the file
// always holds "" there, the password itself being in the secret store.
struct Character {
  std::string id;
  std::string username;
  std::string passwordHash;
  bool quickLaunch = false;
  std::string createdAt;

  bool operator==(const Character&) const = default;
};

[[nodiscard]] Result<Character> read_json(const json& v, std::type_identity<Character>);
ordered_json to_json_value(const Character& character);

// The list a characters file holds; nothing when the text is not UTF-8 or
// not such a list anywhere, since a partial list would look like a deletion
// to the page.
std::optional<std::vector<Character>> characters_from_text(std::string_view text);

// The file's exact text: "[]", or the two- and four-space layout, with every
// password left out.
std::string characters_file_text(const std::vector<Character>& characters);

// Never fails: an unreadable or invalid file gives an empty list, and an
// unreachable or locked secret store gives empty passwords (or the plain
// ones an older file still holds). An id the file repeats is replaced in the
// reply by a fresh one, and in the file once the store holds its password.
[[nodiscard]] Result<ordered_json> get_characters(Context& context);
// An empty password leaves the stored one as it is, and only items of ids
// the replaced file named are removed. Fails with the secret store's message
// (the file then untouched) or the operating system's.
[[nodiscard]] Result<ordered_json> save_characters(Context& context, const std::vector<Character>& characters);

}  // namespace razoriv
