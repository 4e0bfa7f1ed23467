#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "app/context.hpp"
#include "commands/command_dispatch.hpp"
#include "glib_ptr.hpp"
#include "page_channel.hpp"

namespace razoriv {

// Connects the page's launcherBridge to the command table: main-thread
// commands run inline, each async one on a thread of its own, and every
// reply and event goes back through the page channel. Destroying it waits
// for the commands still running and answers every call before it goes.
class CommandBridge {
 public:
  CommandBridge(Context& context, std::span<const Command> commands, GtkWindow* window, WebKitWebView* web_view);
  ~CommandBridge();
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  // Main thread: an event of the shell's own for the page, in order with
  // the back end's.
  void post_event(std::string_view event, const ordered_json& payload) { channel_.post_event(event, payload); }
  // Called on the main thread each time a page load has drawn its first
  // frame (the bridge script reports it once its page's scripts have run).
  void on_page_drawn(std::function<void()> callback) { page_drawn_ = std::move(callback); }

 private:
  struct AsyncCall;
  // The context's event sink outlives the bridge (a watcher thread of a
  // started game may emit at any time); once the bridge is gone its events
  // are dropped here.
  struct EventDoor {
    std::mutex mutex;
    PageChannel* channel = nullptr;
  };

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  void handle(const std::string& text, WebKitScriptMessageReply* reply, JSCContext* context);
  void start_async(const Command& command, json args, WebKitScriptMessageReply* reply, JSCContext* context);
  void run_async(AsyncCall& call);
  void answer(WebKitScriptMessageReply* reply, JSCContext* context, const Result<ordered_json>& result);
  bool from_launcher_page() const;

  Context& context_;
  std::span<const Command> commands_;
  // Held so the signal handlers can be disconnected even after the window
  // was closed.
  GObjectPtr<GtkWindow> window_;
  GObjectPtr<WebKitWebView> web_view_;
  GObjectPtr<WebKitUserContentManager> content_;
  gulong message_handler_ = 0;
  gulong press_handler_ = 0;
  PageChannel channel_;
  std::shared_ptr<EventDoor> events_ = std::make_shared<EventDoor>();
  std::mutex running_mutex_;
  std::condition_variable all_finished_;
  std::size_t running_ = 0;
  GdkEventButton last_press_{};
  std::function<void()> page_drawn_;
};

}  // namespace razoriv
