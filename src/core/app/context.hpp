#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/download_cancel.hpp"
#include "app/download_pacing.hpp"
#include "app/settings.hpp"
#include "base/json_read.hpp"
#include "base/timeout_seconds.hpp"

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
  // Every request's total time-out in place of the one the command chooses.
  // The launcher leaves it unset; tests set a short one to see a stalled
  // server end in a second rather than in minutes.
  std::optional<std::chrono::milliseconds> http_timeout;
  // The launcher keeps the defaults; tests shorten them so that a line cut
  // several times costs milliseconds.
  DownloadPacing download_pacing;
  // The player's Cancel for the client and cache downloads; copies of a
  // context share it, as one launcher's commands all do.
  std::shared_ptr<DownloadCancel> downloads = std::make_shared<DownloadCancel>();
};

// The time-out a command's client gets: the command's own, in seconds,
// unless the context overrides it.
inline std::chrono::milliseconds http_timeout_for(const Context& context, std::uint64_t command_seconds) {
  if (context.http_timeout) return *context.http_timeout;
  return timeout_from_seconds(command_seconds);
}

}  // namespace razoriv
