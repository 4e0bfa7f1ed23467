#include "page_channel.hpp"

#include <jsc/jsc.h>

#include <cstdint>

#include "bridge_script.hpp"

namespace razoriv {

std::string page_json(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

PageChannel::PageChannel(WebKitWebView* web_view) : web_view_(retain(web_view)) {}

PageChannel::~PageChannel() { flush(); }

void PageChannel::post_reply(ScriptReplyPtr&& reply, GObjectPtr<JSCContext>&& context, std::string reply_json) {
  std::lock_guard lock(mutex_);
  // The place is made first; the references move only once it is there.
  auto& placed = std::get<Reply>(pending_.emplace_back(std::in_place_type<Reply>));
  placed.reply = std::move(reply);
  placed.context = std::move(context);
  placed.text = std::move(reply_json);
  schedule_locked();
}

void PageChannel::post_event(std::string_view event, const ordered_json& payload) {
  ordered_json item = ordered_json::object();
  item["event"] = event;
  item["payload"] = payload;
  post(Event{page_json(item)});
}

void PageChannel::post(std::variant<Reply, Event> item) {
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(item));
  schedule_locked();
}

void PageChannel::schedule_locked() {
  if (source_id_) return;
  // Default priority, below input and redraw, so a stream of events still
  // leaves the window responsive.
  source_id_ = g_idle_add_full(G_PRIORITY_DEFAULT, &PageChannel::drain_cb, this, nullptr);
}

namespace {

// Event text handed to the page in one main-loop turn, at most (a single
// larger event still goes whole). Beyond it the rest waits for the next
// turn, so input and redraw get their turn between parts of a burst.
constexpr std::size_t kTurnBytes = 256 * 1024;

}  // namespace

gboolean PageChannel::drain_cb(gpointer self) {
  auto* channel = static_cast<PageChannel*>(self);
  bool more = false;
  channel->deliver(channel->take(kTurnBytes, more));
  return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void PageChannel::flush() {
  bool more = false;
  deliver(take(SIZE_MAX, more));
}

std::deque<std::variant<PageChannel::Reply, PageChannel::Event>> PageChannel::take(std::size_t budget, bool& more) {
  std::deque<std::variant<Reply, Event>> items;
  std::lock_guard lock(mutex_);
  if (budget == SIZE_MAX) {
    items.swap(pending_);
  } else {
    std::size_t bytes = 0;
    while (!pending_.empty() && bytes < budget) {
      if (const auto* event = std::get_if<Event>(&pending_.front())) bytes += event->json.size();
      items.push_back(std::move(pending_.front()));
      pending_.pop_front();
    }
  }
  more = !pending_.empty();
  if (!more) {
    // Flushing ahead of the idle source cancels it; otherwise it is the
    // source that is running and ends now.
    if (budget == SIZE_MAX && source_id_) g_source_remove(source_id_);
    source_id_ = 0;
  }
  return items;
}

// The batch goes as a string argument of a fixed function, so no payload can
// ever be read as script, whatever it holds.
void PageChannel::deliver_events(std::string& batch) {
  if (batch.empty()) return;
  batch.push_back(']');
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", kDeliverEventsArgument,
                        g_variant_new_take_string(g_strndup(batch.data(), batch.size())));
  const GVariantPtr packed = sink(g_variant_builder_end(&arguments));
  webkit_web_view_call_async_javascript_function(web_view_.get(), kDeliverEventsBody, -1, packed.get(), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
  batch.clear();
}

void PageChannel::deliver(std::deque<std::variant<Reply, Event>> items) {
  std::string batch;
  for (auto& item : items) {
    if (auto* event = std::get_if<Event>(&item)) {
      batch.push_back(batch.empty() ? '[' : ',');
      batch.append(event->json);
      continue;
    }
    // Events posted before a reply reach the page before it.
    deliver_events(batch);
    auto& reply = std::get<Reply>(item);
    auto value = adopt(jsc_value_new_string(reply.context.get(), reply.text.c_str()));
    webkit_script_message_reply_return_value(reply.reply.get(), value.get());
    value.reset();
    reply.reply.reset();
    reply.context.reset();
  }
  deliver_events(batch);
}

}  // namespace razoriv
