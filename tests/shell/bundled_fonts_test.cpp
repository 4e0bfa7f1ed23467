// The display fonts ship with the launcher: with every outside address
// unreachable the page still shows Cinzel and Outfit, and nothing it asks
// for leaves the launcher's own origin.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "asset_scheme.hpp"
#include "commands/command_dispatch.hpp"
#include "launcher_page.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

void record_requests(WebKitWebView* view, std::vector<std::string>* requested) {
  g_signal_connect(view, "resource-load-started",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request, gpointer out) {
                     static_cast<std::vector<std::string>*>(out)->push_back(webkit_uri_request_get_uri(request));
                   }),
                   requested);
}

// Every http and https request goes to a proxy that is not there, as on a
// machine without a network.
void cut_network(WebKitWebView* view) {
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new("http://127.0.0.1:9", nullptr);
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_view_get_website_data_manager(view),
                                                         WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
}

TEST(BundledFonts, PageShowsItsDisplayFontsOfflineFromItsOwnOrigin) {
  if (build_settings().font_stylesheet_service != kPageOrigin) GTEST_SKIP() << "this build names a remote font service";
  test::TempHome home;
  Context context{.settings = test::closed_port_settings()};
  // The policy names the launcher's origin as both font services.
  const std::string policy = content_security_policy(context.settings);
  EXPECT_NE(policy.find(std::string("; style-src 'self' 'unsafe-inline' ") + kPageOrigin + ";"), std::string::npos)
      << policy;
  EXPECT_NE(policy.find(std::string("; font-src 'self' data: ") + kPageOrigin + ";"), std::string::npos) << policy;

  std::vector<std::string> requested;
  auto window = open_launcher_page(context, command_table(), [&](WebKitWebView* view) {
    cut_network(view);
    record_requests(view, &requested);
  });
  ASSERT_NE(window, nullptr);

  // After a frame the page's text has asked for its faces; `ready` settles
  // once every face asked for has loaded or failed.
  const std::string fonts = run_js(window->web_view(), R"(
    await new Promise((r) => requestAnimationFrame(() => r()));
    await document.fonts.ready;
    const loaded = [...document.fonts].filter((f) => f.status === 'loaded');
    const names = loaded.map((f) => f.family.replace(/"/g, '') + ' ' + f.weight);
    const types = await Promise.all(['fonts.css', 'cinzel-latin-900-normal.woff2', 'Cinzel-OFL.txt'].map(
        async (name) => (await fetch('/fonts/' + name)).headers.get('Content-Type')));
    return {
      types,
      check: ['900 12px Cinzel', '700 12px Cinzel', '12px Outfit'].map((font) => document.fonts.check(font)),
      families: [...new Set(loaded.map((f) => f.family.replace(/"/g, '')))].sort(),
      titleAndBody: names.includes('Cinzel 900') && names.includes('Outfit 400'),
    };)");
  EXPECT_EQ(fonts, R"({"types":["text/css","font/woff2","text/plain"],"check":[true,true,true],"families":["Cinzel","Outfit"],"titleAndBody":true})");

  const std::string own = std::string(kPageOrigin) + "/";
  for (const auto& uri : requested) EXPECT_TRUE(uri.starts_with(own)) << "the page asked for " << uri;
  const auto asked = [&](const std::string& tail) { return std::ranges::find(requested, own + tail) != requested.end(); };
  EXPECT_TRUE(asked("fonts/fonts.css"));
  EXPECT_TRUE(asked("fonts/cinzel-latin-900-normal.woff2"));
  EXPECT_TRUE(asked("fonts/outfit-latin-400-normal.woff2"));
}

}  // namespace
}  // namespace razoriv
