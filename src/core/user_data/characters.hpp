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

// The key a character in get_characters' reply carries, with
// unread_password_text as its value, when the store could not give a
// password it may hold (a locked keyring, a dismissed unlock prompt, no
// secret service): "" there is then no password the game may be handed.
inline constexpr const char* kPasswordUnreadKey = "passwordUnavailable";

// What the player is told then, the store's own reason inside.
std::string unread_password_text(std::string_view reason);

// Never fails: an unreadable or invalid file gives an empty list; a store
// that cannot give a password leaves "" and marks the character (above),
// and an older file's plain passwords come back as they are. An id the file
// repeats is replaced in the reply by a fresh one, and in the file once the
// store holds its password.
[[nodiscard]] Result<ordered_json> get_characters(Context& context);
// An empty password leaves the stored one as it is. Afterwards the store
// holds an item for each listed character and no other item of this
// launcher, unless the replaced file is there and does not read: then
// nothing is removed, and the file is kept aside. While such a file is kept
// beside the new one, saves remove only the items of ids the replaced file
// named, keeping the passwords of the characters it held. Fails with the
// secret store's message (the file then untouched) or the operating
// system's. An id the list repeats is stored and written under a fresh one
// for each repeat (the one an earlier save of the same list gave it, where
// the file has it), so each character keeps its own password.
[[nodiscard]] Result<ordered_json> save_characters(Context& context, const std::vector<Character>& characters);

// A start of the game as `username` with an empty password, where the
// file lists a character of that name whose password the store holds (or
// may hold, when it cannot say): refused with unread_password_text, since
// the page sent "" only because it never got that password.
[[nodiscard]] Result<> refuse_unread_password(Context& context, std::string_view username,
                                              std::string_view password);

}  // namespace razoriv
