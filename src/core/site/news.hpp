#pragma once

#include "app/context.hpp"

namespace razoriv {

// The site's latest news, handed to the page exactly as the site wrote it.
[[nodiscard]] Result<ordered_json> fetch_updates(Context& context);

}  // namespace razoriv
