#pragma once

#include <webkit2/webkit2.h>

#include "base/unique_handle.hpp"
#include "glib_ptr.hpp"

namespace razoriv {

// WebKit's reference-counted records that are not GObjects.
using ScriptReplyPtr = UniqueHandle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using UserScriptPtr = UniqueHandle<WebKitUserScript, webkit_user_script_unref>;
using UserStyleSheetPtr = UniqueHandle<WebKitUserStyleSheet, webkit_user_style_sheet_unref>;
using ApplicationInfoPtr = UniqueHandle<WebKitApplicationInfo, webkit_application_info_unref>;

// A reply WebKit only lends to the signal handler, kept until it is answered.
inline ScriptReplyPtr retain(WebKitScriptMessageReply* reply) {
  return ScriptReplyPtr(reply ? webkit_script_message_reply_ref(reply) : nullptr);
}

}  // namespace razoriv
