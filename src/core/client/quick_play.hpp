#pragma once

#include <string>
#include <vector>

#include "app/context.hpp"

namespace razoriv {

struct QuickPlayCredentials {
  std::string username;
  std::string password;
};

[[nodiscard]] Result<QuickPlayCredentials> read_json(const json& v, std::type_identity<QuickPlayCredentials>);

// Starts one client per entry, in order, half a second apart, with the
// launcher's own streams; stops at the first client that cannot start.
[[nodiscard]] Result<ordered_json> launch_quick_play(Context& context,
                                                     const std::vector<QuickPlayCredentials>& credentials);

}  // namespace razoriv
