#pragma once

#include "app/context.hpp"
#include "user_data/launcher_config.hpp"

namespace razoriv {

[[nodiscard]] Result<ordered_json> get_config(Context& context);
[[nodiscard]] Result<ordered_json> save_config(Context& context, const Config& config);
[[nodiscard]] Result<ordered_json> write_log(Context& context, const std::string& message);
[[nodiscard]] Result<ordered_json> get_launcher_version(Context& context);
// Stops the client and cache downloads running now; each fails with
// "Download cancelled". Nothing running is no failure.
[[nodiscard]] Result<ordered_json> cancel_download(Context& context);
[[nodiscard]] Result<ordered_json> get_site_links(Context& context);

}  // namespace razoriv
