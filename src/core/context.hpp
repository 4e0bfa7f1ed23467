#pragma once

#include <functional>
#include <string_view>

#include "json_read.hpp"
#include "settings.hpp"

namespace razoriv {

class SecretStore;

// Receives "download-progress" and any other back-end event; may be called
// from any thread, and must keep the order of calls from one thread. A copy
// may be called after the command that took it has returned (the client
// watcher reports two seconds after a launch), so whatever a sink refers to
// must stay usable until the process ends or no launch can be running.
using EventSink = std::function<void(std::string_view event, const ordered_json& payload)>;

// What every command may use besides the files: the build settings, the way
// to tell the page about progress, and the desktop secret store.
struct Context {
  Settings settings;
  EventSink emit = [](std::string_view, const ordered_json&) {};
  SecretStore* secrets = nullptr;
};

}  // namespace razoriv
