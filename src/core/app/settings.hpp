#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace razoriv {

// Addresses and hosts fixed at build time. Core code gets them through this
// value rather than the generated header so tests can aim everything at a
// server on 127.0.0.1.
struct Settings {
  std::string site_base_url;
  std::string second_site_base_url;
  std::string cdn_base_url;
  std::string forum_base_url;
  std::string chat_invite_link;
  std::string chat_invite_prefix;
  std::string chat_main_prefix;
  std::vector<std::string> launcher_download_hosts;
  std::string font_stylesheet_service;
  std::string font_file_service;
  std::string legacy_passphrase;
  // Off in distribution packages, whose launcher updates come from the
  // distribution: the update check then offers nothing.
  bool self_update = true;
};

Settings build_settings();

// Applies a JSON object whose keys name Settings fields; unknown keys are
// refused so a typo in a support file does not silently do nothing.
[[nodiscard]] Result<Settings> apply_settings_overrides(Settings base, const nlohmann::json& overrides);

// The same overrides read from a file (`--settings FILE` of both programs);
// a file that cannot be read or parsed is an error, never ignored.
[[nodiscard]] Result<Settings> read_settings_file(Settings base, const std::filesystem::path& file);

// The page's Content-Security-Policy, built from the same addresses.
std::string content_security_policy(const Settings& settings);

}  // namespace razoriv
