#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace razoriv {

// Where character passwords live instead of "characters.json": one item per
// character id. Failures carry the store's own message, which is what the
// page shows.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // Replaces whatever was stored for this id. The user name only labels the
  // item so the user can recognise it in a keyring manager.
  [[nodiscard]] virtual Result<> store_password(std::string_view id, std::string_view username,
                                                std::string_view password) = 0;

  // No value when this id has no item; an item the store will not open (a
  // locked keyring) is a failure, never an absent password.
  [[nodiscard]] virtual Result<std::optional<std::string>> find_password(std::string_view id) = 0;

  // The ids of every item this launcher owns, in no particular order.
  [[nodiscard]] virtual Result<std::vector<std::string>> stored_ids() = 0;

  // Removing an id without an item is not an error; an item left in place
  // (a locked keyring) is.
  [[nodiscard]] virtual Result<> remove_password(std::string_view id) = 0;
};

}  // namespace razoriv
