// The cache version text as any server may send it: a Content-Type header
// and a body in whatever charset it names. The launcher shows and compares
// the result, so it must always be UTF-8.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text_trim.hpp"
#include "base/utf8_text.hpp"
#include "fuzz_check.hpp"
#include "net/body_text.hpp"

using namespace razoriv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string content_type = input.ConsumeRandomLengthString(256);
  const std::string body = input.ConsumeRemainingBytesAsString();

  const std::string text = decode_body_text(body, content_type);
  fuzz::require(is_well_formed_utf8(text), "the decoded text is UTF-8");
  const std::string_view published = trim_white_space(text);
  fuzz::require(trim_white_space(published) == published, "trimming twice changes nothing");

  const std::string lossy = utf8_lossy(body);
  fuzz::require(is_well_formed_utf8(lossy), "the lossy reading is UTF-8");
  if (is_well_formed_utf8(body)) fuzz::require(lossy == body, "UTF-8 reads as itself");
  (void)charset_of(content_type);
  return 0;
}
