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

  // Takes a reference on reply; reply_json is the bridge's envelope text.
  void post_reply(WebKitScriptMessageReply* reply, std::string reply_json);
  void post_event(std::string event_json);

 private:
  struct Reply {
    WebKitScriptMessageReply* reply;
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
  JSCContext* js_context_;
  std::mutex mutex_;
  std::deque<std::variant<Reply, Event>> pending_;
  guint source_id_ = 0;
};

}  // namespace razoriv
