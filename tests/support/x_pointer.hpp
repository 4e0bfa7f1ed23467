#pragma once

// Real pointer input for the shell tests, through the X server's test
// extension: the events reach the web view the way a player's clicks do.
// Kept apart from the tests because the X headers' macros (None, Bool, ...)
// clash with GoogleTest's.

#include <gdk/gdk.h>

namespace razoriv {

// Moves the pointer to (x, y) inside `window` and clicks the left button.
void x_click(GdkWindow* window, int x, int y);

}  // namespace razoriv
