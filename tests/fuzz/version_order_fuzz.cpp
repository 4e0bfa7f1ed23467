// Version texts as the site publishes them (the launcher's own is compared
// with the site's): the order must be an order, whatever the texts hold.

#include <fuzzer/FuzzedDataProvider.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/version_order.hpp"
#include "fuzz_check.hpp"

using namespace razoriv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string a = input.ConsumeRandomLengthString();
  const std::string b = input.ConsumeRandomLengthString();
  const std::string c = input.ConsumeRemainingBytesAsString();

  fuzz::require(compare_versions(a, a) == 0, "a version equals itself");
  const auto ab = compare_versions(a, b);
  const auto ba = compare_versions(b, a);
  fuzz::require((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), "swapping two versions reverses their order");
  const auto bc = compare_versions(b, c);
  const auto ac = compare_versions(a, c);
  if (ab <= 0 && bc <= 0) fuzz::require(ac <= 0, "the order is transitive");
  if (ab == 0 && bc == 0) fuzz::require(ac == 0, "equal versions are equal to the same");
  return 0;
}
