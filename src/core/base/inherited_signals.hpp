#pragma once

#include <signal.h>

namespace razoriv {

// The signal state this process was started with: the signals its starter
// left ignored (nohup ignores SIGHUP, a shell's background job SIGINT and
// SIGQUIT) and the signals it left blocked. Programs the launcher starts get
// this state back, not the one the launcher and its libraries make of it
// later (SIGPIPE ignored, signals blocked for worker threads).
struct InheritedSignals {
  sigset_t ignored;
  sigset_t blocked;
};

// Records the state. Call it first thing in main, before any library (GLib,
// GTK, libcurl, libsecret) or thread has started and changed it.
void record_inherited_signals();

// What record_inherited_signals() saw; before or without it, nothing
// ignored and nothing blocked, as a program started from the desktop has it.
const InheritedSignals& inherited_signals();

}  // namespace razoriv
