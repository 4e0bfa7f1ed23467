#pragma once

#include "app/context.hpp"
#include "user_data/launcher_config.hpp"

namespace razoriv {

Result<ordered_json> get_config(Context& context);
Result<ordered_json> save_config(Context& context, const Config& config);
Result<ordered_json> write_log(Context& context, const std::string& message);
Result<ordered_json> get_launcher_version(Context& context);
Result<ordered_json> get_site_links(Context& context);

}  // namespace razoriv
