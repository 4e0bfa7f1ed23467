#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace razoriv {

// Well-formed UTF-8 as Unicode defines it; NUL is an ordinary character.
bool is_well_formed_utf8(std::string_view bytes);

// The usual lossy reading: each maximal ill-formed subsequence becomes one
// U+FFFD ("a\xE2\x82z" reads "a\uFFFDz"), as browsers and most libraries
// decode. One rule for every text the launcher shows or logs.
std::string utf8_lossy(std::string_view bytes);

// The text with every byte of each ill-formed subsequence written as \xNN
// (two upper-case hexadecimal digits): a message that quotes bytes from
// outside shows them as they are, and hands no raw ones on to a terminal
// or a JSON writer that would replace them.
std::string utf8_escaped(std::string_view bytes);

}  // namespace razoriv
