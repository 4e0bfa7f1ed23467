#pragma once

// Drives a real web view from a test: spins the main loop and runs page
// script, waiting for its answer.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>
#include <thread>

namespace razoriv {

// Runs the main loop until `done` or the deadline.
template <typename Pred>
inline bool spin_until(Pred done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Everything ready runs before the nap, so a busy source of one priority
    // cannot starve the web view's messages.
    while (g_main_context_pending(nullptr) && !done()) g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Evaluates an async function body in the page and returns what it returns,
// JSON-encoded, or "error: ..." when it throws.
inline std::string run_js(WebKitWebView* view, const std::string& body) {
  struct State {
    bool done = false;
    std::string text;
  } state;
  const std::string wrapped = "try { return JSON.stringify(await (async () => {" + body +
                              "})()); } catch (e) { return 'error: ' + (typeof e === 'string' ? e : String(e)); }";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          char* text = jsc_value_to_string(value);
          s->text = text ? text : "";
          g_free(text);
          g_object_unref(value);
        } else {
          s->text = std::string("script failed: ") + (error ? error->message : "?");
          if (error) g_error_free(error);
        }
        s->done = true;
      },
      &state);
  EXPECT_TRUE(spin_until([&] { return state.done; }));
  return state.text;
}

}  // namespace razoriv
