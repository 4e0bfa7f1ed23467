#include "page_channel.hpp"

#include <jsc/jsc.h>

namespace razoriv {

PageChannel::PageChannel(WebKitWebView* web_view) : web_view_(web_view) {}

PageChannel::~PageChannel() {
  std::lock_guard lock(mutex_);
  if (source_id_) g_source_remove(source_id_);
  for (auto& item : pending_) {
    if (auto* reply = std::get_if<Reply>(&item)) {
      webkit_script_message_reply_unref(reply->reply);
      g_object_unref(reply->context);
    }
  }
}

void PageChannel::post_reply(WebKitScriptMessageReply* reply, JSCContext* context, std::string reply_json) {
  std::lock_guard lock(mutex_);
  pending_.emplace_back(Reply{reply, context, std::move(reply_json)});
  schedule_locked();
}

void PageChannel::post_event(std::string event_json) {
  std::lock_guard lock(mutex_);
  pending_.emplace_back(Event{std::move(event_json)});
  schedule_locked();
}

void PageChannel::schedule_locked() {
  if (source_id_) return;
  // Default priority, below input and redraw, so a stream of events still
  // leaves the window responsive.
  source_id_ = g_idle_add_full(G_PRIORITY_DEFAULT, &PageChannel::drain_cb, this, nullptr);
}

gboolean PageChannel::drain_cb(gpointer self) {
  static_cast<PageChannel*>(self)->drain();
  return G_SOURCE_REMOVE;
}

void PageChannel::flush_events(std::string& batch, bool& any) {
  if (!any) return;
  batch.push_back(']');
  batch.append(");");
  webkit_web_view_evaluate_javascript(web_view_, batch.data(), static_cast<gssize>(batch.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  batch.clear();
  any = false;
}

void PageChannel::drain() {
  std::deque<std::variant<Reply, Event>> items;
  {
    std::lock_guard lock(mutex_);
    items.swap(pending_);
    source_id_ = 0;
  }
  std::string batch;
  bool any = false;
  for (auto& item : items) {
    if (auto* event = std::get_if<Event>(&item)) {
      batch.append(any ? "," : "window.__razorivDeliver && window.__razorivDeliver([");
      batch.append(event->json);
      any = true;
      continue;
    }
    // Events posted before a reply reach the page before it.
    flush_events(batch, any);
    auto& reply = std::get<Reply>(item);
    JSCValue* value = jsc_value_new_string(reply.context, reply.text.c_str());
    webkit_script_message_reply_return_value(reply.reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply.reply);
    g_object_unref(reply.context);
  }
  flush_events(batch, any);
}

}  // namespace razoriv
