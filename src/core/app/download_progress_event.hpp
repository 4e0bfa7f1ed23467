#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "app/context.hpp"

namespace razoriv {

// The payload of one "download-progress" event: percentage, speed (KiB/s),
// eta (seconds) and label, in that order; then the bytes received so far
// and the total expected (0 while it is not known), for the page's
// "done of total" line.
ordered_json progress_payload(std::uint64_t percentage, double speed, std::uint64_t eta, const std::string& label,
                              std::uint64_t received = 0, std::uint64_t total = 0);

// Tells the page how a download goes: one "download-progress" event.
void emit_download_progress(Context& context, std::uint64_t percentage, double speed, std::uint64_t eta,
                            const std::string& label, std::uint64_t received = 0, std::uint64_t total = 0);

// What a command hands the download engine to show its progress on the
// page, each step as one event labelled `label`. Takes any progress with
// percentage, speed, eta, received and total; the context must outlive the
// download.
inline auto download_progress_events(Context& context, std::string label) {
  return [&context, label = std::move(label)](const auto& progress) {
    emit_download_progress(context, progress.percentage, progress.speed, progress.eta, label, progress.received,
                           progress.total);
  };
}

}  // namespace razoriv
