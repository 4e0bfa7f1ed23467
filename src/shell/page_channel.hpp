#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "base/json_read.hpp"
#include "webkit_ptr.hpp"

namespace razoriv {

// The one form in which anything reaches the page: JSON text, handed over
// as a JavaScript string value and read by JSON.parse in the bridge script,
// never pasted into script source. Text that is not UTF-8 is repaired with
// U+FFFD, so the string is always valid.
std::string page_json(const ordered_json& value);

// Carries command replies and back-end events from any thread to the page,
// on the main thread and in the order they were posted. Events that pile up
// between two main-loop turns go to the page in one call, so a fast download
// cannot flood the web process with one call per chunk; a large pile goes
// in parts over several turns.
class PageChannel {
 public:
  explicit PageChannel(WebKitWebView* web_view);
  // Unanswered replies are answered first (see flush).
  ~PageChannel();
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  // Takes over the reply and a reference of context, the JavaScript context
  // WebKit delivered the message in: the answer is made in that context, as
  // WebKit serialises answers only from its own. reply_json is the bridge's
  // envelope text. Callable from any thread; the references are dropped on
  // the main thread only, and stay with the caller should posting fail.
  void post_reply(ScriptReplyPtr&& reply, GObjectPtr<JSCContext>&& context, std::string reply_json);
  void post_event(std::string_view event, const ordered_json& payload);

  // Main thread: delivers everything posted so far now instead of on the
  // next main-loop turn, so no call is left unanswered when the bridge goes.
  void flush();

 private:
  struct Reply {
    ScriptReplyPtr reply;
    GObjectPtr<JSCContext> context;
    std::string text;
  };
  struct Event {
    std::string json;
  };

  void post(std::variant<Reply, Event> item);
  // With mutex_ held: delivery on a coming main-loop turn.
  void schedule_locked();
  static gboolean drain_cb(gpointer self);
  // Takes what was posted, in order, until the events taken reach budget
  // bytes (SIZE_MAX: everything, from outside the idle source); more tells
  // whether anything is left for the source's next turn.
  std::deque<std::variant<Reply, Event>> take(std::size_t budget, bool& more);
  void deliver(std::deque<std::variant<Reply, Event>> items);
  void deliver_events(std::string& batch);

  GObjectPtr<WebKitWebView> web_view_;
  std::mutex mutex_;
  std::deque<std::variant<Reply, Event>> pending_;
  guint source_id_ = 0;
};

}  // namespace razoriv
