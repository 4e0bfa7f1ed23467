#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "build_config.hpp"

namespace razoriv {

// The page's own origin: a custom scheme answered from the embedded assets.
inline constexpr const char* kPageScheme = "razoriv";
inline constexpr const char* kPageOrigin = "razoriv://localhost";
inline constexpr const char* kStartUri = "razoriv://localhost/index.html";
// The build names the same origin to the page build, which serves the
// bundled fonts itself when a font service is this origin (the default).
static_assert(std::string_view(kPageOrigin) == RAZORIV_PAGE_ORIGIN);

// Registers the scheme on the context; `policy` is the page's
// Content-Security-Policy, placed in the HTML and sent as a header.
void register_page_scheme(WebKitWebContext* context, std::string policy);

}  // namespace razoriv
