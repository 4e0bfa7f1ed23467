#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "app/context.hpp"

namespace razoriv {

// The payload of one "download-progress" event: percentage, speed (KiB/s),
// eta (seconds) and label, in that order.
ordered_json progress_payload(std::uint64_t percentage, double speed, std::uint64_t eta, const std::string& label);

// Tells the page how a download goes: one "download-progress" event.
void emit_download_progress(Context& context, std::uint64_t percentage, double speed, std::uint64_t eta,
                            const std::string& label);

// What a command hands the download engine to show its progress on the
// page, each step as one event labelled `label`. Takes any progress with
// percentage, speed and eta; the context must outlive the download.
inline auto download_progress_events(Context& context, std::string label) {
  return [&context, label = std::move(label)](const auto& progress) {
    emit_download_progress(context, progress.percentage, progress.speed, progress.eta, label);
  };
}

}  // namespace razoriv
