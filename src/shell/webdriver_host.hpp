#pragma once

#include "app/context.hpp"

namespace razoriv {

// Runs the launcher for WebKitWebDriver, which starts it (or finds it) with
// WEBKIT_INSPECTOR_SERVER naming its own address on this machine. Automation
// is allowed in this run only; the window is made when the driver's session
// asks for its browsing context, so the page starts under the driver's eyes,
// and the driver closing that context closes the window. GTK must be
// initialised. Returns the process exit status.
int run_for_webdriver(Context& context);

}  // namespace razoriv
