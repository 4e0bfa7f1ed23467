/*
 * Checks the JSON text of download progress events: progress_payload writes its keys in a fixed
 * order and speed as a floating-point number even when it is whole, and download_progress_events
 * turns each DownloadProgress step into one "download-progress" event through Context::emit,
 * carrying the label it was made with.
 */
#include "app/download_progress_event.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/download.hpp"

namespace razoriv {
namespace {

TEST(ProgressPayload, WritesSpeedAsAFloatingPointNumber) {
  // A whole speed such as 12.0 keeps its ".0", and received and total come out as 0 when they are
  // not passed.
  EXPECT_EQ(progress_payload(12, 12.0, 3, "Downloading client update...").dump(),
            R"({"percentage":12,"speed":12.0,"eta":3,"label":"Downloading client update...","received":0,"total":0})");
  EXPECT_EQ(progress_payload(0, 0.0, 0, "x").dump(),
            R"({"percentage":0,"speed":0.0,"eta":0,"label":"x","received":0,"total":0})");
  // An eta of 4294967295, the largest unsigned 32-bit value, is written as it stands, not wrapped
  // or made negative.
  EXPECT_EQ(progress_payload(99, 12.3, 4294967295u, "x", 12400000, 96000000).dump(),
            R"({"percentage":99,"speed":12.3,"eta":4294967295,"label":"x","received":12400000,"total":96000000})");
}

TEST(DownloadProgressEvents, EachStepIsOneLabelledEventToThePage) {
  Context context{.settings = build_settings()};
  std::vector<std::pair<std::string, std::string>> seen;
  context.emit = [&](std::string_view event, const ordered_json& payload) {
    seen.emplace_back(std::string(event), payload.dump());
  };
  const ProgressCallback events = download_progress_events(context, "Downloading game cache...");
  // total is 2 << 20, that is 2097152 bytes, and received 1 << 20 below is 1048576; these are the
  // counts in the expected text.
  events(DownloadProgress{.percentage = 0, .speed = 0.0, .eta = 0, .received = 0, .total = 2 << 20});
  events(DownloadProgress{.percentage = 50, .speed = 2048.5, .eta = 7, .received = 1 << 20, .total = 2 << 20});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "download-progress");
  // The four keys the page has always read come first, then the byte counts.
  EXPECT_EQ(seen[0].second,
            R"({"percentage":0,"speed":0.0,"eta":0,"label":"Downloading game cache...","received":0,"total":2097152})");
  EXPECT_EQ(seen[1].first, "download-progress");
  EXPECT_EQ(seen[1].second,
            R"({"percentage":50,"speed":2048.5,"eta":7,"label":"Downloading game cache...","received":1048576,"total":2097152})");
}

}  // namespace
}  // namespace razoriv
