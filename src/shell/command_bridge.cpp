#include "command_bridge.hpp"

#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/launcher_log.hpp"
#include "asset_scheme.hpp"
#include "bridge_script.hpp"
#include "commands/command_dispatch.hpp"
#include "glib_ptr.hpp"
#include "webkit_ptr.hpp"

namespace razoriv {
namespace {

constexpr const char* kMalformed = "malformed bridge message";

std::string envelope(const Result<ordered_json>& result) {
  ordered_json reply = ordered_json::object();
  reply["ok"] = result.has_value();
  if (result) {
    reply["value"] = *result;
  } else {
    reply["error"] = result.error();
  }
  return page_json(reply);
}

struct BridgeMessage {
  std::string kind;
  std::string name;
  json args;
};

// The message's kind, and an invoke's command name, must be strings; any
// other shape is refused before it is acted on.
Result<BridgeMessage> read_message(const std::string& text) {
  auto message = parse_strict(text);
  if (!message || !message->is_object()) return fail(kMalformed);
  const auto kind = message->find("kind");
  if (kind == message->end() || !kind->is_string()) return fail(kMalformed);
  BridgeMessage read{.kind = kind->get<std::string>()};
  if (read.kind != "invoke") return read;
  const auto name = message->find("name");
  if (name == message->end() || !name->is_string()) return fail(kMalformed);
  read.name = name->get<std::string>();
  if (const auto args = message->find("args"); args != message->end()) read.args = std::move(*args);
  return read;
}

}  // namespace

// Owns the reply and a reference of its context until they are handed on
// to the page channel with the answer.
struct CommandBridge::AsyncCall {
  const Command* command;
  json args;
  ScriptReplyPtr reply;
  GObjectPtr<JSCContext> context;
};

CommandBridge::CommandBridge(Context& context, std::span<const Command> commands, GtkWindow* window,
                             WebKitWebView* web_view)
    : context_(context),
      commands_(commands),
      window_(retain(window)),
      web_view_(retain(web_view)),
      content_(retain(webkit_web_view_get_user_content_manager(web_view))),
      channel_(web_view) {
  const UserScriptPtr script(webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content_.get(), script.get());
  message_handler_ = g_signal_connect(content_.get(), "script-message-with-reply-received::razoriv",
                                      G_CALLBACK(&CommandBridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), "razoriv", nullptr);
  press_handler_ =
      g_signal_connect(web_view_.get(), "button-press-event", G_CALLBACK(&CommandBridge::on_button_press), this);

  events_->channel = &channel_;
  context_.emit = [door = events_](std::string_view event, const ordered_json& payload) {
    std::lock_guard lock(door->mutex);
    if (door->channel) door->channel->post_event(event, payload);
  };
}

CommandBridge::~CommandBridge() {
  g_signal_handler_disconnect(content_.get(), message_handler_);
  g_signal_handler_disconnect(web_view_.get(), press_handler_);
  // Running commands still use this object and the context: wait for them,
  // then answer every call they leave in the channel while the page is
  // still there. No call is ever queued behind another, so none is left
  // unstarted.
  {
    std::unique_lock lock(running_mutex_);
    all_finished_.wait(lock, [&] { return running_ == 0; });
  }
  {
    std::lock_guard lock(events_->mutex);
    events_->channel = nullptr;
  }
  channel_.flush();
  content_.reset();
  web_view_.reset();
  window_.reset();
}

gboolean CommandBridge::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  // Remembered so a drag request from the page can start the move with the
  // real press position and time.
  static_cast<CommandBridge*>(self)->last_press_ = *event;
  return FALSE;
}

gboolean CommandBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer self_ptr) {
  auto* self = static_cast<CommandBridge*>(self_ptr);
  JSCContext* context = jsc_value_get_context(value);
  // An exception must not unwind through WebKit's and GLib's C frames: the
  // call is answered with the fault instead and the launcher goes on.
  std::string fault;
  try {
    GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
    self->handle(text ? text.get() : "", reply, context);
    return TRUE;
  } catch (const std::exception& error) {
    fault = error.what();
  } catch (...) {
    fault = "unknown error";
  }
  try {
    self->answer(reply, context, fail("the command bridge failed: " + fault));
  } catch (...) {
    // Left to WebKit, which answers an unanswered call itself.
  }
  return TRUE;
}

bool CommandBridge::from_launcher_page() const {
  const char* uri = webkit_web_view_get_uri(web_view_.get());
  if (!uri) return false;
  const std::string_view current(uri);
#ifdef RAZORIV_DEV_SERVER
  if (current.starts_with("http://localhost:5000/")) return true;
#endif
  return current.starts_with(std::string(kPageOrigin) + "/");
}

void CommandBridge::answer(WebKitScriptMessageReply* reply, JSCContext* context, const Result<ordered_json>& result) {
  std::string text = envelope(result);
  channel_.post_reply(retain(reply), retain(context), std::move(text));
}

void CommandBridge::handle(const std::string& text, WebKitScriptMessageReply* reply, JSCContext* context) {
  // The bridge runs commands that touch the user's files and passwords: only
  // the launcher's own page may use it.
  if (!from_launcher_page()) {
    answer(reply, context, fail("the command bridge serves only the launcher page"));
    return;
  }
  auto message = read_message(text);
  if (!message) {
    answer(reply, context, fail(message.error()));
    return;
  }
  const std::string& kind = message->kind;
  if (kind == "minimize") {
    gtk_window_iconify(window_.get());
  } else if (kind == "close") {
    // Answer first, then close on a later turn, after the reply has left.
    // The idle source owns the reference it is given.
    g_idle_add_full(G_PRIORITY_LOW, [](gpointer window) {
      gtk_widget_destroy(GTK_WIDGET(window));
      return G_SOURCE_REMOVE;
    }, retain(window_.get()).release(), g_object_unref);
  } else if (kind == "drag") {
    if (last_press_.type == GDK_BUTTON_PRESS && last_press_.button == 1) {
      gtk_window_begin_move_drag(window_.get(), 1, static_cast<gint>(last_press_.x_root),
                                 static_cast<gint>(last_press_.y_root), last_press_.time);
    }
  } else if (kind == "drawn") {
    if (page_drawn_) page_drawn_();
  } else if (kind == "invoke") {
    const Command* command = find_command(commands_, message->name);
    if (!command) {
      answer(reply, context, fail(command_not_found(message->name)));
    } else if (command->mode == RunMode::main_thread) {
      answer(reply, context, run_command(*command, message->args, context_));
    } else {
      start_async(*command, std::move(message->args), reply, context);
    }
    return;
  } else {
    answer(reply, context, fail(kMalformed));
    return;
  }
  answer(reply, context, ordered_json(nullptr));
}

// A thread per call: a command stalled on the network never holds up the
// next one, and nothing waits in a queue that could be dropped at shutdown.
// Each async command bounds itself (its HTTP client has a total time-out),
// and the page runs a handful at a time, so a thread each costs little; a
// thread the system refuses fails that call alone, with the reason.
void CommandBridge::start_async(const Command& command, json args, WebKitScriptMessageReply* reply,
                                JSCContext* context) {
  auto call = std::make_unique<AsyncCall>(&command, std::move(args), retain(reply), retain(context));
  {
    std::lock_guard lock(running_mutex_);
    ++running_;
  }
  try {
    std::thread([this, call = std::move(call)] { run_async(*call); }).detach();
  } catch (const std::exception& error) {
    // The call's own references went with the thread that never started.
    {
      std::lock_guard lock(running_mutex_);
      --running_;
    }
    const std::string message = "command " + std::string(command.name) + " could not start: " + error.what();
    (void)append_log_line(message);
    answer(reply, context, fail(message));
  }
}

void CommandBridge::run_async(AsyncCall& call) {
  try {
    std::string text = envelope(run_command(*call.command, call.args, context_));
    // The references go with the answer, so the last one is dropped on the
    // main thread.
    channel_.post_reply(std::move(call.reply), std::move(call.context), std::move(text));
  } catch (...) {
    // Out of memory for the answer. The references are let go of rather
    // than dropped here, off the main thread, where WebKit must not be used.
    (void)call.reply.release();
    (void)call.context.release();
  }
  // Held until this thread has ended, so the destructor cannot go on while
  // a finished thread still runs.
  std::unique_lock lock(running_mutex_);
  --running_;
  std::notify_all_at_thread_exit(all_finished_, std::move(lock));
}

}  // namespace razoriv
