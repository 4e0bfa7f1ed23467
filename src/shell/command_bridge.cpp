#include "command_bridge.hpp"

#include <cstring>
#include <string>

#include "asset_scheme.hpp"
#include "bridge_script.hpp"
#include "command_dispatch.hpp"
#include "glib_ptr.hpp"

namespace razoriv {
namespace {

constexpr int kWorkerThreads = 4;

std::string envelope(const Result<ordered_json>& result) {
  ordered_json reply = ordered_json::object();
  reply["ok"] = result.has_value();
  if (result) {
    reply["value"] = *result;
  } else {
    reply["error"] = result.error();
  }
  return reply.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Holds a reference of the reply and of its context, handed on to the page
// channel with the answer.
struct AsyncCall {
  const Command* command;
  json args;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

}  // namespace

CommandBridge::CommandBridge(Context& context, std::span<const Command> commands, GtkWindow* window,
                             WebKitWebView* web_view)
    : context_(context),
      commands_(commands),
      window_(GTK_WINDOW(g_object_ref(window))),
      web_view_(WEBKIT_WEB_VIEW(g_object_ref(web_view))),
      content_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(web_view)))),
      channel_(web_view) {
  pool_ = g_thread_pool_new(&CommandBridge::run_async, this, kWorkerThreads, FALSE, nullptr);

  WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  message_handler_ = g_signal_connect(content_, "script-message-with-reply-received::razoriv",
                                      G_CALLBACK(&CommandBridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, "razoriv", nullptr);
  press_handler_ = g_signal_connect(web_view_, "button-press-event", G_CALLBACK(&CommandBridge::on_button_press), this);

  context_.emit = [this](std::string_view event, const ordered_json& payload) { emit(event, payload); };
}

CommandBridge::~CommandBridge() {
  g_signal_handler_disconnect(content_, message_handler_);
  g_signal_handler_disconnect(web_view_, press_handler_);
  // Queued calls are dropped; running ones still use this object and the
  // context, so they are waited for.
  g_thread_pool_free(pool_, TRUE, TRUE);
  context_.emit = [](std::string_view, const ordered_json&) {};
  g_object_unref(content_);
  g_object_unref(web_view_);
  g_object_unref(window_);
}

void CommandBridge::emit(std::string_view event, const ordered_json& payload) {
  ordered_json item = ordered_json::object();
  item["event"] = event;
  item["payload"] = payload;
  channel_.post_event(item.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

gboolean CommandBridge::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  // Remembered so a drag request from the page can start the move with the
  // real press position and time.
  static_cast<CommandBridge*>(self)->last_press_ = *event;
  return FALSE;
}

gboolean CommandBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer self) {
  GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
  static_cast<CommandBridge*>(self)->handle(text ? text.get() : "", reply, jsc_value_get_context(value));
  return TRUE;
}

bool CommandBridge::from_launcher_page() const {
  const char* uri = webkit_web_view_get_uri(web_view_);
  if (!uri) return false;
  const std::string_view current(uri);
#ifdef RAZORIV_DEV_SERVER
  if (current.starts_with("http://localhost:5000/")) return true;
#endif
  return current.starts_with(std::string(kPageOrigin) + "/");
}

void CommandBridge::answer(WebKitScriptMessageReply* reply, JSCContext* context, const Result<ordered_json>& result) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  channel_.post_reply(reply, context, envelope(result));
}

void CommandBridge::handle(const std::string& text, WebKitScriptMessageReply* reply, JSCContext* context) {
  // The bridge runs commands that touch the user's files and passwords: only
  // the launcher's own page may use it.
  if (!from_launcher_page()) {
    answer(reply, context, fail("the command bridge serves only the launcher page"));
    return;
  }
  auto message = parse_strict(text);
  if (!message || !message->is_object()) {
    answer(reply, context, fail("malformed bridge message"));
    return;
  }
  const std::string kind = message->value("kind", "");
  if (kind == "minimize") {
    gtk_window_iconify(window_);
  } else if (kind == "close") {
    // Answer first, then close on a later turn, after the reply has left.
    g_idle_add_full(G_PRIORITY_LOW, [](gpointer window) {
      gtk_widget_destroy(GTK_WIDGET(window));
      return G_SOURCE_REMOVE;
    }, g_object_ref(window_), g_object_unref);
  } else if (kind == "drag") {
    if (last_press_.type == GDK_BUTTON_PRESS && last_press_.button == 1) {
      gtk_window_begin_move_drag(window_, 1, static_cast<gint>(last_press_.x_root),
                                 static_cast<gint>(last_press_.y_root), last_press_.time);
    }
  } else if (kind == "invoke") {
    const std::string name = message->value("name", "");
    const Command* command = find_command(commands_, name);
    json args = message->contains("args") ? (*message)["args"] : json();
    if (!command) {
      answer(reply, context, fail(command_not_found(name)));
    } else if (command->mode == RunMode::main_thread) {
      answer(reply, context, command->run(args, context_));
    } else {
      g_thread_pool_push(pool_,
                         new AsyncCall{command, std::move(args), webkit_script_message_reply_ref(reply),
                                       JSC_CONTEXT(g_object_ref(context))},
                         nullptr);
    }
    return;
  } else {
    answer(reply, context, fail("malformed bridge message"));
    return;
  }
  answer(reply, context, ordered_json(nullptr));
}

void CommandBridge::run_async(gpointer task, gpointer self_ptr) {
  auto* self = static_cast<CommandBridge*>(self_ptr);
  std::unique_ptr<AsyncCall> call(static_cast<AsyncCall*>(task));
  auto result = call->command->run(call->args, self->context_);
  // The references go with the answer, so the last one is dropped on the
  // main thread.
  self->channel_.post_reply(call->reply, call->context, envelope(result));
}

}  // namespace razoriv
