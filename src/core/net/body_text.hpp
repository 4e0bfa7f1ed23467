#pragma once

#include <string>
#include <string_view>

namespace razoriv {

// The `charset` parameter of a Content-Type header value, unquoted; empty
// when the header names none.
std::string charset_of(std::string_view content_type);

// A response body as UTF-8 text: decoded with the charset its Content-Type
// names (UTF-8 when none is named, or when the name is unknown), every
// invalid byte sequence replaced by U+FFFD.
std::string decode_body_text(std::string_view body, std::string_view content_type);

}  // namespace razoriv
