#pragma once

#include <filesystem>
#include <string>

#include "app/context.hpp"

namespace razoriv {

// The version the local manifest records, or empty when it is missing or
// unreadable.
std::string installed_client_version(const std::filesystem::path& data_dir);

// What Play would start, from the disk alone (never the network, so it
// answers at once whatever the site does): {installed, version}, where
// `installed` is whether "client.jar" passes the client-archive validity
// test and `version` the recorded version while it does, else empty.
[[nodiscard]] Result<ordered_json> get_installed_client(Context& context);

}  // namespace razoriv
