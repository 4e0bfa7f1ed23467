/*
 * Renders a native path as UTF-8 text, with GLib replacing invalid bytes, and frees GLib's copy.
 */
#include "path_text.hpp"

#include <glib.h>

namespace razoriv {

std::string path_text(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
  std::string text(valid);
  g_free(valid);
  return text;
}

}  // namespace razoriv
