// The files of the settings folder (config.json, characters.json) and the
// settings file razoriv-cli takes, read from any bytes: a hand edit, a disk
// fault or another launcher may leave anything there. What reads as a
// record must also read back the same once written out again.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/settings.hpp"
#include "fuzz_check.hpp"
#include "user_data/characters.hpp"
#include "user_data/launcher_config.hpp"

using namespace razoriv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const Config config = config_from_text(text);
  fuzz::require(config_from_text(to_pretty_text(to_json_value(config))) == config,
                "stored settings read back as they were written");

  if (auto characters = characters_from_text(text)) {
    auto without_passwords = *characters;
    for (auto& c : without_passwords) c.passwordHash.clear();
    const auto reread = characters_from_text(characters_file_text(*characters));
    fuzz::require(reread && *reread == without_passwords, "stored characters read back as they were written");
  }

  if (auto document = parse_strict(text)) (void)apply_settings_overrides(build_settings(), *document);
  return 0;
}
