#pragma once

#include <gio/gio.h>

#include <chrono>

namespace razoriv {

// How long the page has, from the start of its load, to report its first
// drawn frame before the window counts as blank.
inline constexpr std::chrono::seconds kFirstDrawDeadline{5};

// Some GPUs show nothing through WebKitGTK's DMA-BUF renderer: the window
// stays blank. WebKit decides on that renderer once per process, so the
// cure is a new process: when the page has not drawn in time, the launcher
// executes itself anew with WEBKIT_DISABLE_DMABUF_RENDERER=1, once. A player
// who set that variable keeps the choice.
class FirstDrawWatch {
 public:
  // Starts the deadline; `app` is the registered application whose bus name
  // the restarted launcher takes over, `restarted` what take_restart_mark()
  // said.
  FirstDrawWatch(GApplication* app, bool restarted);
  ~FirstDrawWatch();
  FirstDrawWatch(const FirstDrawWatch&) = delete;
  FirstDrawWatch& operator=(const FirstDrawWatch&) = delete;

  // The page reported its first drawn frame.
  void drawn();

  // Whether this process is the launcher restarted for a blank window.
  // Called once, at the start, before anything else runs: the mark is taken
  // out of the environment, so programs the launcher starts never see it.
  static bool take_restart_mark();

 private:
  static gboolean on_deadline(gpointer self);
  void restart_without_dmabuf();

  GApplication* app_;
  bool restarted_;
  std::chrono::steady_clock::time_point started_;
  guint deadline_ = 0;
};

}  // namespace razoriv
