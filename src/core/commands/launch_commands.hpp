#pragma once

#include <string>
#include <vector>

#include "app/context.hpp"
#include "client/quick_play.hpp"

namespace razoriv {

// The game starts as the page and razoriv-cli ask for them, after one check
// the client folder cannot make: a character whose password the keyring
// holds is never started with "" in its place.
[[nodiscard]] Result<ordered_json> launch_client_checked(Context& context, const std::string& username,
                                                         const std::string& password);
[[nodiscard]] Result<ordered_json> launch_quick_play_checked(Context& context,
                                                             const std::vector<QuickPlayCredentials>& credentials);

}  // namespace razoriv
