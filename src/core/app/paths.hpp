#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace razoriv {

// Every call reads the environment afresh and creates the directory it
// returns (failures ignored: they surface when a file inside is opened).

std::filesystem::path settings_file_path();
std::filesystem::path characters_file_path();
std::filesystem::path launcher_data_dir();
std::filesystem::path game_dir();
std::filesystem::path game_file_path(std::string_view file_name);

// The bases; none when no home directory can be found.
std::optional<std::filesystem::path> home_dir();
std::optional<std::filesystem::path> config_base();
std::optional<std::filesystem::path> data_base();

// Where the web view keeps its own storage; none without a data base.
// Not created here: the shell must fail start-up when it cannot create it.
std::optional<std::filesystem::path> webview_data_dir();

}  // namespace razoriv
