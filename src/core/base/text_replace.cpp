/*
 * Rewrites the string in place, resuming each search just past the text inserted.
 */
#include "base/text_replace.hpp"

namespace razoriv {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace razoriv
