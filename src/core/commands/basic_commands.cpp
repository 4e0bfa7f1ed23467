/*
 * Implements the commands that need no argument checking beyond their types: reading and storing
 * the config, appending a log line, cancelling downloads, reporting the version and listing the
 * site links. A failure from the config store or the log is passed on with its own text, and a
 * command with nothing to report returns JSON null.
 */
#include "commands/basic_commands.hpp"

#include "app/app_identity.hpp"
#include "app/launcher_log.hpp"

namespace razoriv {

Result<ordered_json> get_config(Context&) { return to_json_value(load_config()); }

Result<ordered_json> save_config(Context&, const Config& config) {
  if (auto stored = store_config(config); !stored) return fail(stored.error());
  return nullptr;
}

Result<ordered_json> write_log(Context&, const std::string& message) {
  if (auto appended = append_log_line(message); !appended) return fail(appended.error());
  return nullptr;
}

Result<ordered_json> cancel_download(Context& context) {
  // A null context.downloads means nothing can be running, and that still counts as success.
  if (context.downloads) context.downloads->cancel();
  return nullptr;
}

Result<ordered_json> get_launcher_version(Context&) { return std::string(kVersion); }

Result<ordered_json> get_site_links(Context& context) {
  const auto& s = context.settings;
  // ordered_json keeps keys in insertion order, so the page receives the links in exactly this
  // order.
  ordered_json links = ordered_json::object();
  links["website"] = s.site_base_url;
  links["store"] = s.site_base_url + "/store";
  links["vote"] = s.site_base_url + "/vote";
  links["discord"] = s.chat_invite_link;
  links["forums"] = s.forum_base_url;
  links["updates"] = s.site_base_url + "/updates";
  return links;
}

}  // namespace razoriv
