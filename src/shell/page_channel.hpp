#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <mutex>
#include <string>
#include <variant>

namespace razoriv {

// Carries command replies and back-end events from any thread to the page,
// on the main thread and in the order they were posted. Events that pile up
// between two main-loop turns go to the page in one script evaluation, so a
// fast download cannot flood the web process with one evaluation per chunk.
class PageChannel {
 public:
  explicit PageChannel(WebKitWebView* web_view);
  ~PageChannel();
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  // Takes over one reference of reply and of context, the JavaScript context
  // WebKit delivered the message in: the answer is made in that context, as
  // WebKit serialises answers only from its own. reply_json is the bridge's
  // envelope text. Callable from any thread; the references are dropped on
  // the main thread only.
  void post_reply(WebKitScriptMessageReply* reply, JSCContext* context, std::string reply_json);
  void post_event(std::string event_json);

 private:
  struct Reply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string text;
  };
  struct Event {
    std::string json;
  };

  void schedule_locked();
  static gboolean drain_cb(gpointer self);
  void drain();
  void flush_events(std::string& batch, bool& any);

  WebKitWebView* web_view_;
  std::mutex mutex_;
  std::deque<std::variant<Reply, Event>> pending_;
  guint source_id_ = 0;
};

}  // namespace razoriv
