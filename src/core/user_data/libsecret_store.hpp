#pragma once

#include <memory>

#include "user_data/secret_store.hpp"

namespace razoriv {

// The desktop's Secret Service through libsecret: items in the user's default
// collection, found by the application identifier and the character id.
// Calls are synchronous (they run a private main context, not the caller's),
// and the D-Bus session is reached only on the first call, so creating the
// store never fails.
std::unique_ptr<SecretStore> make_libsecret_store();

}  // namespace razoriv
