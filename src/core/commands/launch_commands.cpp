#include "commands/launch_commands.hpp"

#include "client/client_launch.hpp"
#include "user_data/characters.hpp"

namespace razoriv {

Result<ordered_json> launch_client_checked(Context& context, const std::string& username, const std::string& password) {
  if (auto allowed = refuse_unread_password(context, username, password); !allowed) return fail(allowed.error());
  return launch_client(context, username, password);
}

Result<ordered_json> launch_quick_play_checked(Context& context, const std::vector<QuickPlayCredentials>& credentials) {
  // Every client is checked before the first starts: Quick Play starts all
  // of them or, refused, none.
  for (const auto& entry : credentials) {
    if (auto allowed = refuse_unread_password(context, entry.username, entry.password); !allowed) {
      return fail(allowed.error());
    }
  }
  return launch_quick_play(context, credentials);
}

}  // namespace razoriv
