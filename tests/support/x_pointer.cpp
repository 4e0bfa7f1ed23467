/*
 * Clicks through the X server's test extension at a point given relative to a GDK window, first
 * turning it into screen coordinates from the window's origin.
 */
#include "x_pointer.hpp"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace razoriv {

void x_click(GdkWindow* window, int x, int y) {
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(window, &origin_x, &origin_y);
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window));
  XTestFakeMotionEvent(display, -1, origin_x + x, origin_y + y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  // Flushing sends the queued fake events to the server now, rather than whenever the display is
  // next flushed.
  XFlush(display);
}

}  // namespace razoriv
