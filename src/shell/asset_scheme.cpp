/*
 * Serves the page's embedded assets under the custom scheme. register_page_scheme marks the scheme
 * secure and CORS-enabled and registers answer_request with a heap copy of the policy, which
 * WebKit deletes through the destroy function. answer_request looks up the request path, fails
 * with not-found when no asset matches, and otherwise answers 200 with the asset's body, content
 * type, the page origin as allowed origin, and the policy as a header for HTML.
 */
#include "asset_scheme.hpp"

#include "app/app_identity.hpp"
#include "app/page_assets.hpp"
#include "glib_ptr.hpp"

namespace razoriv {
namespace {

void answer_request(WebKitURISchemeRequest* request, gpointer user_data) {
  // The string registered in register_page_scheme; it lives until WebKit calls that registration's
  // destroy function.
  const auto& policy = *static_cast<std::string*>(user_data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A missing path is looked up as an empty one.
  auto served = serve_page_asset(page_asset_table(), path ? path : "", policy, kVersion);
  if (!served) {
    GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : ""));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }

  // The body moves to the heap so the GBytes can use it without copying; the free function deletes
  // it once the last reference to the bytes is dropped, which may be after this function returns.
  auto* body = new std::string(std::move(served->body));
  const GBytesPtr bytes(g_bytes_new_with_free_func(body->data(), body->size(),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  const auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));

  const auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body->size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kPageOrigin);
  if (served->is_html) soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  // The response takes ownership of the headers.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, std::string policy) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure so https fonts and pictures are not mixed content; CORS-enabled so
  // the module script (loaded with crossorigin) is allowed.
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  // The registration's user data is this heap copy of the policy, shared by every request.
  webkit_web_context_register_uri_scheme(context, kPageScheme, answer_request, new std::string(std::move(policy)),
                                         [](gpointer p) { delete static_cast<std::string*>(p); });
}

}  // namespace razoriv
