// The news as any server may send it, passed on to the page unchanged: what
// the page receives must read again as the same document.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_read.hpp"
#include "fuzz_check.hpp"

using namespace razoriv;

namespace {

std::string as_the_page_gets_it(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto news = parse_passthrough(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!news) return 0;
  const std::string sent = as_the_page_gets_it(*news);
  auto again = parse_passthrough(sent);
  fuzz::require(again && as_the_page_gets_it(*again) == sent, "the news the page gets reads again the same");
  return 0;
}
