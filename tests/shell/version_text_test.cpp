// The window shows the launcher's own version from its first frame on: the
// page is never seen with the version index.html is written with.

#include <gtest/gtest.h>

#include "app/app_identity.hpp"
#include "commands/command_dispatch.hpp"
#include "launcher_page.hpp"
#include "webkit_ptr.hpp"

namespace razoriv {
namespace {

// Runs before the page's own scripts: every text the version line takes is
// kept, from the moment the parser puts it in.
constexpr const char* kRecordVersionTexts = R"(
  window.versionTexts = [];
  new MutationObserver(() => {
    const line = document.getElementById('versionText');
    const text = line ? line.textContent : '';
    if (text && window.versionTexts.at(-1) !== text) window.versionTexts.push(text);
  }).observe(document, { childList: true, subtree: true, characterData: true });
)";

TEST(VersionText, ShowsTheLaunchersVersionBeforeThePageHasAsked) {
  test::TempHome home;
  Context context{.settings = test::closed_port_settings()};
  auto window = open_launcher_page(context, command_table(), [](WebKitWebView* view) {
    const UserScriptPtr script(webkit_user_script_new(kRecordVersionTexts, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script.get());
  });
  ASSERT_NE(window, nullptr);

  // Each text the line showed until the page had loaded; the parser may put
  // in the line's first words on their own.
  const std::string texts =
      run_js(window->web_view(), "return window.versionTexts.filter((text) => text !== 'Launcher v');");
  const std::string own = "Launcher v" + std::string(kVersion);
  EXPECT_TRUE(texts.starts_with("[\"" + own + "\"")) << texts;
  EXPECT_EQ(texts.find("1.4.1"), std::string::npos) << texts;
}

}  // namespace
}  // namespace razoriv
