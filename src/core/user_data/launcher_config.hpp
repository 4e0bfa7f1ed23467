#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_read.hpp"

namespace razoriv {

struct Config {
  bool closeOnLaunch = false;
  bool autoUpdate = true;
  std::uint8_t closeDelay = 5;
  // The id of the character Play was last set to; unset in files written
  // before the launcher remembered it, and then nothing is restored.
  std::optional<std::string> selectedCharacter;

  bool operator==(const Config&) const = default;
};

[[nodiscard]] Result<Config> read_json(const json& v, std::type_identity<Config>);
ordered_json to_json_value(const Config& config);

// The stored file's text as settings; any problem with it gives the
// defaults, silently.
Config config_from_text(std::string_view text);
// The same for the file itself; a missing or unreadable one gives the
// defaults too.
Config load_config();
// Fails with the operating system's text alone.
[[nodiscard]] Result<> store_config(const Config& config);

}  // namespace razoriv
