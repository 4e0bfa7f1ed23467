#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/context.hpp"

namespace razoriv {

// The file:// address of a folder, its path percent-encoded where an
// address needs it (slashes kept).
std::string folder_address(const std::filesystem::path& folder);

// The only file:// addresses the launcher opens: the launcher data folder
// (where launcher.log and client-launch.log live) and the game folder.
std::vector<std::string> openable_folder_addresses();

// {"logFolder": address, "gameFolder": address} for the page's buttons.
[[nodiscard]] Result<ordered_json> get_folder_links(Context& context);

}  // namespace razoriv
