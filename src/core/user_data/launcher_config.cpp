#include "user_data/launcher_config.hpp"

#include "app/paths.hpp"
#include "base/file_io.hpp"
#include "base/utf8_text.hpp"

namespace razoriv {

Result<Config> read_json(const json& v, std::type_identity<Config>) {
  Config c;
  FieldReader r(v, "Config");
  r.required("closeOnLaunch", c.closeOnLaunch)
      .required("autoUpdate", c.autoUpdate)
      .defaulted("closeDelay", c.closeDelay, std::uint8_t{5})
      .optional("selectedCharacter", c.selectedCharacter);
  return r.finish(std::move(c));
}

ordered_json to_json_value(const Config& c) {
  ordered_json out = ordered_json::object();
  out["closeOnLaunch"] = c.closeOnLaunch;
  out["autoUpdate"] = c.autoUpdate;
  out["closeDelay"] = c.closeDelay;
  // Left out until a character has been chosen: a file of the settings
  // alone keeps the layout it always had.
  if (c.selectedCharacter) out["selectedCharacter"] = *c.selectedCharacter;
  return out;
}

Config config_from_text(std::string_view text) {
  if (!is_well_formed_utf8(text)) return Config{};
  auto doc = parse_strict(text);
  if (!doc) return Config{};
  auto config = read_value<Config>(*doc);
  return config ? *config : Config{};
}

Config load_config() {
  // Three settings take a hundred bytes; a larger file is read as any bad one.
  constexpr std::uint64_t kMostConfigFileBytes = std::uint64_t{1} << 20;
  auto text = read_whole_file(settings_file_path(), kMostConfigFileBytes);
  return text ? config_from_text(*text) : Config{};
}

Result<> store_config(const Config& config) {
  return replace_file_atomically(settings_file_path(), to_pretty_text(to_json_value(config)));
}

}  // namespace razoriv
