/*
 * Runs GET requests on one libcurl easy handle per HttpClient and hands the response head and body
 * pieces to caller-given handlers. run_transfer sets per-request callbacks and options, performs
 * the request and then restores them. on_header_line builds a ResponseHead per header block,
 * passes over interim and redirect blocks and delivers the first other one, after which
 * on_body_chunk passes the body on. When restrict_redirects set a check, libcurl follows nothing
 * and run_transfer takes each redirect itself once the check passes its target, within one
 * time-out for the whole request. fetch and get collect a bounded text body on top of this, and
 * make_http_client builds the handle with the options every request shares.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <ctime>
#include <mutex>
#include <utility>

#include "app/app_identity.hpp"
#include "base/timeout_seconds.hpp"
#include "base/unique_handle.hpp"
#include "base/web_address.hpp"
#include "net/http_transfer.hpp"

namespace razoriv {

// One easy handle and the per-client settings run_transfer reads on every request.
struct HttpClient::Impl {
  UniqueHandle<CURL, curl_easy_cleanup> curl;
  // libcurl writes its own message for a failed perform here; run_transfer clears it before each
  // hop so an earlier hop's text is never reported.
  char error_buffer[CURL_ERROR_SIZE] = {};
  long timeout_ms = 0;  // for one request, all its redirects included
  // Set by HttpClient::restrict_redirects; empty means libcurl follows
  // redirects itself.
  std::function<bool(const std::string&)> redirect_allowed;
  // The target of the last redirect that redirect_allowed refused; cleared at the start of each
  // transfer.
  std::optional<std::string> refused_redirect;
};

namespace {

// libcurl's global set-up is not safe to race with the first handle of
// another thread, and commands build clients on worker threads.
CURLcode init_curl_once() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  // The result is kept, so every later call returns the same failure without trying again.
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

bool iequals(std::string_view a, std::string_view b) {
  // ASCII letters only; strings of different lengths never match.
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Spaces and tabs at the front; at the back also CR and LF, so a value keeps nothing of its line
// ending.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> parse_decimal(std::string_view s) {
  std::uint64_t value = 0;
  // The whole string must be digits: an empty string, "+5", " 5" and "12a" give nothing, and a
  // value past 64 bits fails in from_chars.
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// "bytes {first}-{last}/{complete or *}"; nothing else is a range we asked for.
std::optional<ContentRange> parse_content_range(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  // A slash before the dash, or either one missing, is not the form asked for.
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  auto first = parse_decimal(value.substr(0, dash));
  auto last = parse_decimal(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange range{.first = *first, .last = *last};
  if (const auto complete = value.substr(slash + 1); complete != "*") {
    range.complete = parse_decimal(complete);
    // "bytes 0-99/200" gives 0, 99 and 200; "bytes 0-99/99" is refused, since the last byte must
    // lie inside the whole, and "*" leaves the whole unknown.
    if (!range.complete || *range.complete <= *last) return std::nullopt;
  }
  return range;
}

// Seconds, or an HTTP date read by libcurl; a date past is no wait.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value) {
  if (auto seconds = parse_decimal(value)) {
    // Clamped to INT32_MAX seconds so the cast to a signed count cannot turn a huge number
    // negative.
    return std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(*seconds, INT32_MAX)));
  }
  const std::string date(value);
  const time_t at = curl_getdate(date.c_str(), nullptr);
  // curl_getdate gives -1 for text it cannot read as a date.
  if (at == -1) return std::nullopt;
  return std::chrono::seconds(std::max<std::int64_t>(0, static_cast<std::int64_t>(at - ::time(nullptr))));
}

std::string error_text(const HttpClient::Impl& client, CURLcode code) {
  // libcurl's message for this failure is more specific than the code's generic text, so it goes
  // first.
  if (client.error_buffer[0] != '\0') return client.error_buffer;
  return curl_easy_strerror(code);
}

// Follows the header blocks of one request: interim 1xx answers and
// redirects that libcurl follows pass by; the first other block is the head.
struct TransferState {
  HttpClient::Impl* client = nullptr;
  TransferHandlers* handlers = nullptr;
  // Set once a head is handed on, even if the handler refused it; any header lines after it are
  // trailers.
  bool head_seen = false;
  // A handler said false; the transfer's resulting failure is then not reported as an error.
  bool stopped = false;

  long status = 0;
  // The current block has a Location with a value.
  bool has_location = false;
  bool in_redirect = false;  // the current block is a redirect; its body is not the answer
  ResponseHead block;

  bool deliver_head(const ResponseHead& head) {
    head_seen = true;
    // A false from on_head makes the header callback return 0, which ends the transfer.
    if (handlers->on_head && !handlers->on_head(head)) {
      stopped = true;
      return false;
    }
    return true;
  }

  // The head as libcurl saw it, for the rare response whose header block
  // never ended in a way we recognised (HTTP/0.9-like or a stray chunk).
  ResponseHead head_from_library() const {
    ResponseHead head;
    curl_easy_getinfo(client->curl.get(), CURLINFO_RESPONSE_CODE, &head.status);
    // -1 stays when libcurl knows no length, and content_length is then left empty.
    curl_off_t length = -1;
    if (curl_easy_getinfo(client->curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      head.content_length = static_cast<std::uint64_t>(length);
    }
    char* type = nullptr;
    if (curl_easy_getinfo(client->curl.get(), CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) head.content_type = type;
    return head;
  }
};

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& state = *static_cast<TransferState*>(user);
  // libcurl passes each header line, the status line and the blank line ending each block
  // included; returning anything other than length aborts the transfer.
  const std::size_t length = size * count;
  if (state.head_seen) return length;  // trailers after a chunked body
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  // A status line starts a new block, so whatever an interim or redirect block set is forgotten.
  if (line.starts_with("HTTP/")) {
    state.block = ResponseHead{};
    state.has_location = false;
    state.in_redirect = false;
    auto space = line.find(' ');
    // The three characters after the first space: "HTTP/1.1 404 Not Found" and "HTTP/2 404" both
    // give 404; anything unreadable gives 0, which is later delivered as a head like any other
    // final status.
    auto code = space == std::string_view::npos ? std::optional<std::uint64_t>{}
                                                : parse_decimal(line.substr(space + 1, 3));
    state.block.status = code ? static_cast<long>(*code) : 0;
    return length;
  }
  if (line.empty()) {
    const long status = state.block.status;
    // An interim block such as 100 Continue is followed by the real one.
    if (status >= 100 && status < 200) return length;
    // libcurl follows (or, with a redirect check, reports) any 3xx that
    // names a non-empty Location.
    if (status >= 300 && status < 400 && state.has_location) {
      state.in_redirect = true;
      return length;
    }
    // Any other block is the answer, a 3xx without Location included.
    return state.deliver_head(state.block) ? length : 0;
  }
  auto colon = line.find(':');
  // A line without a colon carries nothing read here.
  if (colon == std::string_view::npos) return length;
  auto name = line.substr(0, colon);
  auto value = trim(line.substr(colon + 1));
  // A repeated header keeps its last value; a length that is not plain digits is left unknown.
  if (iequals(name, "Content-Length")) {
    state.block.content_length = parse_decimal(value);
  } else if (iequals(name, "Content-Type")) {
    state.block.content_type = std::string(value);
  } else if (iequals(name, "Location")) {
    state.has_location = !value.empty();
  } else if (iequals(name, "ETag")) {
    state.block.etag = std::string(value);
  } else if (iequals(name, "Last-Modified")) {
    state.block.last_modified = std::string(value);
  } else if (iequals(name, "Content-Range")) {
    // A range not in the form parse_content_range accepts is left empty, as if none came.
    state.block.content_range = parse_content_range(value);
  } else if (iequals(name, "Retry-After")) {
    state.block.retry_after = parse_retry_after(value);
  }
  return length;
}

int on_progress_report(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& state = *static_cast<TransferState*>(user);
  // libcurl calls this now and then while the transfer runs; a non-zero return aborts it.
  if (state.handlers->on_progress()) return 0;
  state.stopped = true;
  return 1;
}

std::size_t on_body_chunk(char* data, std::size_t size, std::size_t count, void* user) {
  auto& state = *static_cast<TransferState*>(user);
  const std::size_t length = size * count;
  // The body of a redirect block is not the answer and is dropped.
  if (state.in_redirect) return length;
  // Data before any head was recognised: the head libcurl parsed is delivered first, and a refusal
  // stops the transfer.
  if (!state.head_seen && !state.deliver_head(state.head_from_library())) return 0;
  if (state.handlers->on_data && !state.handlers->on_data({data, length})) {
    state.stopped = true;
    return 0;
  }
  return length;
}

// The IANA registry's reason phrases.
std::string_view reason_phrase(long status) {
  // status_text pairs each code with its phrase; codes not listed fall to the default.
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace

// Defined here, where Impl is a complete type, since unique_ptr must be able to destroy it.
HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

namespace {

// Where a redirect that libcurl did not follow would have gone, if the
// answer was one.
std::optional<std::string> redirect_target(CURL* curl) {
  char* target = nullptr;
  // The address a redirect answer points to; null when the answer was no redirect.
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr) return std::nullopt;
  return std::string(target);
}

}  // namespace

// Runs one GET with the caller's handlers, following redirects itself when a check is set, and
// puts the per-request options it changed back afterwards.
TransferOutcome run_transfer(HttpClient& http_client, const std::string& url, TransferHandlers& handlers) {
  HttpClient::Impl& client = *http_client.impl_;
  UniqueHandle<curl_slist, curl_slist_free_all> headers;
  for (const std::string& header : handlers.headers) {
    // curl_slist_append returns the grown list or null; on null the old list stays with headers
    // and is freed on return.
    curl_slist* longer = curl_slist_append(headers.get(), header.c_str());
    if (longer == nullptr) return TransferOutcome{.error = "out of memory for the request headers"};
    (void)headers.release();  // the same list, grown (or a new one when it was empty)
    headers.reset(longer);
  }
  TransferState state{.client = &client, .handlers = &handlers};
  CURL* curl = client.curl.get();
  const bool checked_hops = static_cast<bool>(client.redirect_allowed);
  client.refused_redirect.reset();
  // With a check, libcurl stops at each redirect and the loop below decides; without one, libcurl
  // follows up to CURLOPT_MAXREDIRS.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, checked_hops ? 0L : 1L);
  // Sets the method back to GET whatever an earlier use of the handle set.
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body_chunk);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  // For this transfer only: set here, back to the defaults below.
  if (handlers.receive_buffer_bytes > 0) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, handlers.receive_buffer_bytes);
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  // Progress reports only when a handler wants them; they are switched off again below.
  if (handlers.on_progress) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress_report);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }

  TransferOutcome outcome;
  // With a redirect check libcurl stops at each redirect and names its
  // target, resolved as it would have followed it; the target is requested
  // only once the check has passed it. The time-out stays one for the whole
  // request, as when libcurl follows.
  std::string target = url;
  CURLcode code = CURLE_OK;
  std::optional<std::string> error;  // a hop not taken
  const auto started = std::chrono::steady_clock::now();
  for (long hops = 0;; ++hops) {
    // Cleared each hop, so error_text never shows a message from an earlier hop.
    client.error_buffer[0] = '\0';
    // An address libcurl cannot read goes as it is, for libcurl's own text.
    const std::string address = request_address(target).value_or(target);
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    if (hops > 0) {
      const auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
      // The time left: with timeout_ms 30000 and 12000 spent, the hop gets 18000; at least 1, as 0
      // would mean no limit to libcurl.
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max(1L, client.timeout_ms - static_cast<long>(spent)));
    }
    code = curl_easy_perform(curl);
    // Done on a failure, when libcurl follows redirects itself, or once a final head was
    // delivered.
    if (code != CURLE_OK || !checked_hops || state.head_seen) break;
    auto next = redirect_target(curl);
    // No redirect and no head recognised: the head is taken from libcurl below.
    if (!next) break;
    // hops counts the redirects already taken, so the one after kMaxRedirects is refused.
    if (hops == kMaxRedirects) {
      error = "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed";
      break;
    }
    if (!client.redirect_allowed(*next)) {
      error = "redirect to an address that is not allowed: " + *next;
      // Kept for the caller, who reads it through refused_redirect().
      client.refused_redirect = std::move(*next);
      break;
    }
    target = std::move(*next);
  }

  // The handle's whole-request time-out again, after a hop may have lowered it.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, client.timeout_ms);
  // The list is freed when headers goes out of scope, so the handle must not keep pointing at it.
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  if (handlers.on_progress) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, nullptr);
  }
  // CURL_MAX_WRITE_SIZE is libcurl's default receive buffer size.
  if (handlers.receive_buffer_bytes > 0) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, long{CURL_MAX_WRITE_SIZE});
  // A redirect not taken ends here with head_seen still false, so the caller sees no answer, only
  // the error.
  if (error) {
    outcome.error = std::move(error);
    return outcome;
  }

  // A transfer that ended well without a recognised head still hands one on, built from what
  // libcurl parsed.
  if (code == CURLE_OK && !state.head_seen) state.deliver_head(state.head_from_library());
  outcome.head_seen = state.head_seen;
  outcome.stopped = state.stopped;
  // A transfer a handler stopped is reported through stopped, not as an error.
  if (code != CURLE_OK && !state.stopped) outcome.error = error_text(client, code);
  return outcome;
}

void HttpClient::restrict_redirects(std::function<bool(const std::string& url)> allowed) {
  impl_->redirect_allowed = std::move(allowed);
}

const std::optional<std::string>& HttpClient::refused_redirect() const { return impl_->refused_redirect; }

// Collects the body as text up to kMaxTextBodyBytes; once a head has come, trouble with the body
// goes into read_error and the response is still returned.
Result<HttpResponse> HttpClient::fetch(const std::string& url, BodyPolicy policy) {
  HttpResponse response;
  bool too_large = false;
  TransferHandlers handlers{
      .on_head =
          [&](const ResponseHead& head) {
            response.status = head.status;
            response.content_type = head.content_type;
            // With only_success, a non-2xx status ends the transfer before the body, keeping the
            // status with an empty body.
            if (policy == BodyPolicy::only_success && (head.status < 200 || head.status > 299)) return false;
            // An announced length past the ceiling stops at the head, before any byte arrives.
            if (head.content_length && *head.content_length > kMaxTextBodyBytes) {
              too_large = true;
              return false;
            }
            // The length may lie; the ceiling below holds either way.
            if (head.content_length) response.body.reserve(*head.content_length);
            return true;
          },
      .on_data =
          [&](std::span<const char> chunk) {
            // body never exceeds the ceiling, so the subtraction cannot wrap; a chunk that would
            // pass it stops the transfer.
            if (chunk.size() > kMaxTextBodyBytes - response.body.size()) {
              too_large = true;
              return false;
            }
            response.body.append(chunk.data(), chunk.size());
            return true;
          },
  };
  auto outcome = run_transfer(*this, url, handlers);
  // Without a head there is no response at all: the transfer's error, or a plain text when it had
  // none.
  if (!outcome.head_seen) return fail(outcome.error.value_or("no response"));
  if (too_large) {
    // kMaxTextBodyBytes >> 20 gives the ceiling in MiB.
    response.read_error = "response body larger than " + std::to_string(kMaxTextBodyBytes >> 20) + " MiB";
  } else if (outcome.error) {
    response.read_error = std::move(outcome.error);
  }
  return response;
}

Result<HttpResponse> HttpClient::get(const std::string& url) {
  // Unlike fetch, a body cut short or too large is a failure here.
  auto response = fetch(url);
  if (!response) return response;
  if (response->read_error) return fail(*response->read_error);
  return response;
}

Result<HttpClient> make_http_client(std::uint64_t timeout_seconds) {
  return make_http_client(timeout_from_seconds(timeout_seconds));
}

Result<HttpClient> make_http_client(std::chrono::milliseconds timeout) {
  const auto prefix = std::string("Failed to create HTTP client: ");
  if (auto code = init_curl_once(); code != CURLE_OK) return fail(prefix + curl_easy_strerror(code));
  auto impl = std::make_unique<HttpClient::Impl>();
  impl->curl.reset(curl_easy_init());
  if (!impl->curl) return fail(prefix + "the HTTP library could not start a session");

  CURL* curl = impl->curl.get();
  // libcurl copies string options, so this local may go once the handle is set up.
  const std::string user_agent(kUserAgent);
  // 0 would mean "no limit" to libcurl; the caller asked for none at all.
  const long timeout_ms = impl->timeout_ms =
      static_cast<long>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 1, LONG_MAX));
  // Everything not set here (Accept "*/*", proxies from the environment,
  // certificate checks against the system store, no cookie engine, no
  // compressed bodies) is libcurl's default.
  for (CURLcode code : {
           // Every option is set before any result is checked; the first failure, in this order,
           // gives the error text. CURLOPT_MAXREDIRS matters only when libcurl follows redirects
           // itself, and the protocol lists keep both the first address and every redirect to http
           // and https.
           curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, impl->error_buffer),
           curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str()),
           curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms),
           curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects),
           curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L),
           curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"),
           curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
           // A proxy tunnel's own "200 Connection established" is not the answer.
           curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
       }) {
    if (code != CURLE_OK) return fail(prefix + curl_easy_strerror(code));
  }
  return HttpClient(std::move(impl));
}

// "404 Not Found"; an unlisted code such as 599 gives "599 <unknown status code>".
std::string status_text(long status) { return std::to_string(status) + " " + std::string(reason_phrase(status)); }

std::string body_decoding_error(std::string_view reader_message) {
  return "error decoding response body: " + std::string(reader_message);
}

}  // namespace razoriv
