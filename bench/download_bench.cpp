// Times one download_with_progress of a URL into memory, the way the
// launcher's download commands run it, and prints one JSON line:
// seconds, bytes, events and the last event.
//
//   download_bench URL

#include <chrono>
#include <cstdio>
#include <iostream>

#include "app/download_progress_event.hpp"
#include "net/download.hpp"

using namespace razoriv;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: download_bench URL\n";
    return 2;
  }
  Context context{.settings = build_settings()};
  std::uint64_t events = 0;
  ordered_json last;
  context.emit = [&](std::string_view, const ordered_json& payload) {
    ++events;
    last = payload;
  };
  auto client = make_http_client(600);
  if (!client) {
    std::cerr << client.error() << '\n';
    return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  auto body = download_with_progress(*client, {argv[1], std::nullopt, false},
                                     download_progress_events(context, "Downloading game cache..."));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!body) {
    std::cerr << body.error() << '\n';
    return 1;
  }
  ordered_json report = {{"seconds", seconds}, {"bytes", body->size()}, {"events", events}, {"last", last}};
  std::cout << report.dump() << std::endl;
  return 0;
}
