#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "command_dispatch.hpp"
#include "context.hpp"
#include "page_channel.hpp"

namespace razoriv {

// Connects the page's launcherBridge to the command table: main-thread
// commands run inline, async ones on a worker pool, and every reply and
// event goes back through the page channel. Destroying it waits for the
// commands still running, so none outlives it.
class CommandBridge {
 public:
  CommandBridge(Context& context, std::span<const Command> commands, GtkWindow* window, WebKitWebView* web_view);
  ~CommandBridge();
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  // Called from any thread by the commands' event sink.
  void emit(std::string_view event, const ordered_json& payload);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static void run_async(gpointer task, gpointer self);
  void handle(const std::string& text, WebKitScriptMessageReply* reply, JSCContext* context);
  void answer(WebKitScriptMessageReply* reply, JSCContext* context, const Result<ordered_json>& result);
  bool from_launcher_page() const;

  Context& context_;
  std::span<const Command> commands_;
  // Held so the signal handlers can be disconnected even after the window
  // was closed.
  GtkWindow* window_;
  WebKitWebView* web_view_;
  WebKitUserContentManager* content_;
  gulong message_handler_ = 0;
  gulong press_handler_ = 0;
  PageChannel channel_;
  GThreadPool* pool_ = nullptr;
  GdkEventButton last_press_{};
};

}  // namespace razoriv
