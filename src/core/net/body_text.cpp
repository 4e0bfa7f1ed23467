#include "net/body_text.hpp"

#include <glib.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "base/unique_handle.hpp"
#include "base/utf8_text.hpp"

namespace razoriv {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return g_ascii_tolower(x) == g_ascii_tolower(y); });
}

std::string_view trim_header_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_utf8_name(std::string_view charset) {
  return equals_ignoring_case(charset, "utf-8") || equals_ignoring_case(charset, "utf8");
}

// iconv does the decoding; where it meets a byte it cannot decode, that
// byte becomes U+FFFD and decoding goes on after it.
std::string decode_with_iconv(iconv_t converter, std::string_view body) {
  std::string out;
  char buffer[4096];
  auto* in = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  bool flushing = false;
  while (true) {
    char* dest = buffer;
    std::size_t dest_left = sizeof buffer;
    const std::size_t result = flushing ? ::iconv(converter, nullptr, nullptr, &dest, &dest_left)
                                        : ::iconv(converter, &in, &in_left, &dest, &dest_left);
    const int error = errno;
    out.append(buffer, static_cast<std::size_t>(dest - buffer));
    if (result != static_cast<std::size_t>(-1)) {
      if (flushing) return out;
      flushing = true;  // input done: let a stateful charset close its last character
      continue;
    }
    if (error == E2BIG) continue;
    // EILSEQ (an invalid sequence) or EINVAL (a sequence cut off by the end).
    out += kReplacement;
    ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
    if (in_left == 0) return out;
    ++in;
    --in_left;
  }
}

}  // namespace

std::string charset_of(std::string_view content_type) {
  auto semicolon = content_type.find(';');
  while (semicolon != std::string_view::npos) {
    content_type.remove_prefix(semicolon + 1);
    semicolon = content_type.find(';');
    const auto parameter = trim_header_space(content_type.substr(0, semicolon));
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (!equals_ignoring_case(trim_header_space(parameter.substr(0, equals)), "charset")) continue;
    auto value = trim_header_space(parameter.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return {};
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  const std::string charset = charset_of(content_type);
  if (charset.empty() || is_utf8_name(charset)) return utf8_lossy(body);
  const iconv_t opened = ::iconv_open("UTF-8", charset.c_str());
  if (opened == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(body);
  const UniqueHandle<void, ::iconv_close> converter(opened);
  // Some of iconv's readers let through what is not Unicode (its UTF-8
  // reader passes code points above U+10FFFF, UCS-4 hands them on), so its
  // text is held to the rule for a body read as UTF-8.
  return utf8_lossy(decode_with_iconv(converter.get(), body));
}

}  // namespace razoriv
