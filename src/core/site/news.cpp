#include "site/news.hpp"

#include "base/json_read.hpp"
#include "net/http_client.hpp"

namespace razoriv {

Result<ordered_json> fetch_updates(Context& context) {
  auto client = make_http_client(http_timeout_for(context, 15));
  if (!client) return fail(client.error());
  // The news address is always the built-in one; the remote configuration
  // cannot move it.
  auto response = client->fetch(context.settings.site_base_url + "/api/updates/latest");
  if (!response) return fail("Failed to fetch updates: " + response.error());
  if (response->read_error) return fail("Failed to parse response: " + body_decoding_error(*response->read_error));
  // The status is not looked at: a JSON error document is news for the page
  // too. The page reads the fields it knows; the rest passes through, so the
  // site can add fields without a launcher release.
  auto document = parse_passthrough(response->body);
  if (!document) return fail("Failed to parse response: " + body_decoding_error(document.error()));
  return document;
}

}  // namespace razoriv
