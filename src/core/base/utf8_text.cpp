#include "base/utf8_text.hpp"

namespace razoriv {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed sequence at `at`, or 0 when it is ill-formed; in
// that case `*end` is where its maximal ill-formed subsequence ends.
std::size_t sequence_at(std::string_view bytes, std::size_t at, std::size_t* end) {
  const auto b = static_cast<unsigned char>(bytes[at]);
  if (b < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b == 0xE0) {
    length = 3, low = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    length = 3;
  } else if (b == 0xED) {
    length = 3, high = 0x9F;  // no surrogates
  } else if (b == 0xF0) {
    length = 4, low = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    length = 4;
  } else if (b == 0xF4) {
    length = 4, high = 0x8F;  // nothing above U+10FFFF
  }
  std::size_t j = at + 1;
  if (length != 0) {
    for (; j < at + length && j < bytes.size(); ++j) {
      const auto c = static_cast<unsigned char>(bytes[j]);
      if (c < (j == at + 1 ? low : 0x80) || c > (j == at + 1 ? high : 0xBF)) break;
    }
    if (j == at + length) return length;
  }
  *end = j;
  return 0;
}

}  // namespace

bool is_well_formed_utf8(std::string_view bytes) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = sequence_at(bytes, i, &end);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

namespace {

// Well-formed sequences are kept; each maximal ill-formed subsequence is
// handed to `replace` to write in its place.
template <typename Replace>
std::string rewrite_ill_formed(std::string_view bytes, Replace replace) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t end = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    if (const std::size_t length = sequence_at(bytes, i, &end); length != 0) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      replace(out, bytes.substr(i, end - i));
      i = end;
    }
  }
  return out;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  return rewrite_ill_formed(bytes, [](std::string& out, std::string_view) { out += kReplacement; });
}

std::string utf8_escaped(std::string_view bytes) {
  return rewrite_ill_formed(bytes, [](std::string& out, std::string_view ill_formed) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : ill_formed) {
      const auto b = static_cast<unsigned char>(c);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  });
}

}  // namespace razoriv
