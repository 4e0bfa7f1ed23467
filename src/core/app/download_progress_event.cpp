/*
 * Builds a "download-progress" payload and sends it through the context's sink. ordered_json keeps
 * keys in insertion order, so the page receives them in the order the header lists.
 */
#include "app/download_progress_event.hpp"

namespace razoriv {

ordered_json progress_payload(std::uint64_t percentage, double speed, std::uint64_t eta, const std::string& label,
                              std::uint64_t received, std::uint64_t total) {
  ordered_json payload = ordered_json::object();
  payload["percentage"] = percentage;
  payload["speed"] = speed;  // a double: written 12.0, never 12
  payload["eta"] = eta;
  payload["label"] = label;
  // received and total default to 0, so callers without byte counts still send both keys.
  payload["received"] = received;
  payload["total"] = total;
  return payload;
}

void emit_download_progress(Context& context, std::uint64_t percentage, double speed, std::uint64_t eta,
                            const std::string& label, std::uint64_t received, std::uint64_t total) {
  context.emit("download-progress", progress_payload(percentage, speed, eta, label, received, total));
}

}  // namespace razoriv
