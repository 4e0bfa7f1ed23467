#pragma once

#include <string>
#include <string_view>

namespace razoriv {

// Replaces every `from` in `text` with `to`, left to right; what `to`
// brings in is not searched again.
void replace_all(std::string& text, std::string_view from, std::string_view to);

}  // namespace razoriv
