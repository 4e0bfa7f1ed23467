#pragma once

#include <string_view>

namespace razoriv {

// Strips Unicode white space (the White_Space property, UTF-8 encoded) from
// both ends. Versions and addresses published by the site are compared after
// this, so a stray no-break space around a version does not make it new.
std::string_view trim_white_space(std::string_view text);

}  // namespace razoriv
