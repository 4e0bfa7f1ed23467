#include "site/link_opening.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "base/file_io.hpp"
#include "base/process_start.hpp"
#include "site/folder_links.hpp"

namespace razoriv {

LinkAllowList link_allow_list(const Settings& s) {
  return {
      .exact = {s.site_base_url, s.second_site_base_url},
      .prefixes = {s.site_base_url + "/", s.second_site_base_url + "/", s.forum_base_url + "/", s.cdn_base_url + "/",
                   s.chat_invite_prefix, s.chat_main_prefix},
  };
}

bool is_link_allowed(const LinkAllowList& list, std::string_view url) {
  // Bytes as received: no trimming, decoding or case folding, so a look-alike
  // address never slips through a normalisation step.
  return std::ranges::find(list.exact, url) != list.exact.end() ||
         std::ranges::any_of(list.prefixes, [&](const std::string& prefix) { return url.starts_with(prefix); });
}

Result<ordered_json> open_url(Context& context, const std::string& url) {
  // The opener takes its argument as a C string: an address with a NUL would
  // reach it cut short, as another address than the one allowed.
  // Besides the web addresses, exactly two folders of the player's own:
  // no other file:// address is ever handed to the opener.
  const auto folders = openable_folder_addresses();
  const bool folder = std::ranges::find(folders, url) != folders.end();
  if (url.find('\0') != std::string::npos || !(folder || is_link_allowed(link_allow_list(context.settings), url))) {
    return fail("URL is not allowed");
  }

  // No shell: the address reaches the opener as one argument, never as a
  // command line.
  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  // The signal state the launcher was started with, whatever the GUI
  // toolkit did to ours since.
  const ProcessStart start;
  pid_t pid = 0;
  if (int error = start.spawn(pid, "xdg-open", argv); error != 0) {
    return fail("Failed to open URL: " + os_error_text(error));
  }
  // The reply does not wait for the opener; a thread collects it when it
  // ends so no zombie is left behind.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return nullptr;
}

}  // namespace razoriv
