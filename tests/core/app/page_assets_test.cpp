/*
 * Tests serve_page_asset and content_security_policy. serve_page_asset finds a page file in a
 * table of Brotli-compressed assets and returns it decompressed with its resolved path and content
 * type. Table compresses a fixed set of small files. The served bodies show what is rewritten: the
 * "__CSP_POLICY__" placeholder becomes the given policy, and version marks in HTML take the given
 * version while the same marks in script stay. A path with no exact match falls back to an .html
 * file, a directory index or /index.html.
 */
#include "app/page_assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/settings.hpp"

namespace razoriv {
namespace {

// Compresses at quality 5 into a buffer sized by BrotliEncoderMaxCompressedSize plus slack, then
// trims the buffer to the size the encoder reports back.
std::vector<unsigned char> compress(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

struct Table {
  std::vector<std::vector<unsigned char>> blobs;
  std::vector<PageAsset> assets;
  Table() {
    const std::pair<const char*, const char*> files[] = {
        {"/index.html", "<meta content=\"__CSP_POLICY__\">"},
        {"/assets/app-1.js", "console.log('<!--launcher-version-->1.4.1<!--/launcher-version-->')"},
        {"/docs/index.html", "docs"},
        {"/about.html", "about <!--launcher-version-->1.4.1<!--/launcher-version--> v1.4.1 "
                        "<!--launcher-version--><!--/launcher-version--> <!--launcher-version-->"},
        {"/icon.png", "png"},
        {"/a b.gif", "gif"},
        {"/fonts/fonts.css", "@font-face {}"},
        {"/fonts/face-latin-700-normal.woff2", "wOF2"},
        {"/fonts/Face-OFL.txt", "SIL OPEN FONT LICENSE"},
    };
    blobs.reserve(std::size(files));
    for (auto [path, text] : files) {
      blobs.push_back(compress(text));
      assets.push_back({path, blobs.back()});
    }
  }
};

struct ServeCase {
  const char* request;
  const char* resolved;
  const char* type;
  const char* body;
};

class Serving : public ::testing::TestWithParam<ServeCase> {};

TEST_P(Serving, ResolvesWithFallbacks) {
  // Built once and shared by every case of the suite.
  static Table table;
  const auto& c = GetParam();
  // Every case is served with the same policy and version "2.0.1", so each expected index.html
  // body contains "default-src 'self'".
  auto served = serve_page_asset(table.assets, c.request, "default-src 'self'", "2.0.1");
  ASSERT_TRUE(served) << c.request;
  EXPECT_EQ(served->resolved_path, c.resolved);
  EXPECT_EQ(served->content_type, c.type);
  EXPECT_EQ(served->body, c.body);
}

// An empty path, "/" and an unknown "/settings" all give index.html. "/about" finds about.html,
// where each closed version mark gets 2.0.1 and the unclosed one stays. "/docs/" gives its index,
// "/icon.png/" loses its trailing slash, and "%20" is decoded to a space. Content types follow the
// extension.
INSTANTIATE_TEST_SUITE_P(
    Table, Serving,
    ::testing::Values(ServeCase{"", "/index.html", "text/html", "<meta content=\"default-src 'self'\">"},
                      ServeCase{"/", "/index.html", "text/html", "<meta content=\"default-src 'self'\">"},
                      ServeCase{"/settings", "/index.html", "text/html", "<meta content=\"default-src 'self'\">"},
                      // Each marked version in HTML, and only there; a mark left open stays.
                      ServeCase{"/about", "/about.html", "text/html",
                                "about <!--launcher-version-->2.0.1<!--/launcher-version--> v1.4.1 "
                                "<!--launcher-version-->2.0.1<!--/launcher-version--> <!--launcher-version-->"},
                      ServeCase{"/docs/", "/docs/index.html", "text/html", "docs"},
                      ServeCase{"/assets/app-1.js", "/assets/app-1.js", "text/javascript",
                                "console.log('<!--launcher-version-->1.4.1<!--/launcher-version-->')"},
                      ServeCase{"/icon.png/", "/icon.png", "image/png", "png"},
                      ServeCase{"/a%20b.gif", "/a b.gif", "image/gif", "gif"},
                      ServeCase{"/fonts/fonts.css", "/fonts/fonts.css", "text/css", "@font-face {}"},
                      ServeCase{"/fonts/face-latin-700-normal.woff2", "/fonts/face-latin-700-normal.woff2",
                                "font/woff2", "wOF2"},
                      ServeCase{"/fonts/Face-OFL.txt", "/fonts/Face-OFL.txt", "text/plain",
                                "SIL OPEN FONT LICENSE"}));

TEST(Serving, NothingToFallBackTo) {
  Table table;
  // Erasing the first entry removes /index.html, so an unknown path has nothing to fall back to
  // and nothing is served.
  table.assets.erase(table.assets.begin());
  EXPECT_FALSE(serve_page_asset(table.assets, "/missing", "", ""));
}

// The policy the page is served with, letter for letter, for the addresses
// of a default build: the page may reach its own origin and the sites, load
// pictures from them, and fonts and style sheets only from the font services.
TEST(PagePolicy, IsServedLetterForLetter) {
  // Only the addresses the policy draws from are set; both font services name the same local
  // scheme.
  const Settings settings{
      .site_base_url = "https://razoriv.com",
      .second_site_base_url = "https://razoriv.net",
      .cdn_base_url = "https://cdn.razoriv.com",
      .forum_base_url = "https://forums.razoriv.com",
      .font_stylesheet_service = "razoriv://localhost",
      .font_file_service = "razoriv://localhost",
  };
  // The sites appear in connect-src, all but the forum in img-src, and the font services only in
  // style-src and font-src.
  const std::string policy =
      "default-src 'self'; "
      "connect-src 'self' https://razoriv.com https://razoriv.net https://cdn.razoriv.com https://forums.razoriv.com; "
      "img-src 'self' data: blob: https://razoriv.com https://razoriv.net https://cdn.razoriv.com; "
      "style-src 'self' 'unsafe-inline' razoriv://localhost; "
      "font-src 'self' data: razoriv://localhost; "
      "script-src 'self' 'unsafe-inline'";
  EXPECT_EQ(content_security_policy(settings), policy);
  Table table;
  // The same policy text then goes into index.html's meta tag unchanged.
  auto served = serve_page_asset(table.assets, "/", content_security_policy(settings), "1.4.2");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->body, "<meta content=\"" + policy + "\">");
}

}  // namespace
}  // namespace razoriv
