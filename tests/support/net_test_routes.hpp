/*
 * Registers, through add_common_routes, the routes a network test of the launcher asks for: error
 * pages, a slow chunked body, redirect chains, a small archive with extra bytes after it, and a
 * header echo. The handlers read only constants and the request, so every request to a path gets
 * the same answer.
 */
#pragma once

// The routes every network test of the launcher talks to: the awkward
// answers a real site and its error pages give.

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace razoriv::test {

inline const std::string kHtmlPage = "<!DOCTYPE html>\n<html><body>Maintenance</body></html>\n";
// The 4 signature bytes and 18 zeros make a 22-byte record, followed by text that the record does
// not account for.
inline const std::string kEmptyZip = std::string("PK\x05\x06", 4) + std::string(18, '\0') + "trailing bytes";

// `parts` pieces of `piece` bytes each, one every `gap`, without a length.
inline httplib::ContentProviderWithoutLength drip(int parts, std::size_t piece, std::chrono::milliseconds gap) {
  // Everything is captured by value, so the provider keeps parts, piece and gap after drip has
  // returned.
  return [=](std::size_t, httplib::DataSink& sink) {
    std::string chunk(piece, 'x');
    for (int i = 0; i < parts; ++i) {
      std::this_thread::sleep_for(gap);
      if (!sink.write(chunk.data(), chunk.size())) return false;  // the client hung up
    }
    sink.done();
    return true;
  };
}

// Close-delimited: no Content-Length, no chunking (see RawHttpServer).
inline std::string unframed_response(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" + body;
}
// 4 bytes plus 20004 give a 20008-byte body.
inline const std::string kUnframedBody = std::string("PK\x03\x04", 4) + std::string(20004, 'a');

inline void add_common_routes(httplib::Server& server) {
  server.Get("/not-found", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(kHtmlPage, "text/html");
  });
  server.Get("/json-500", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(R"({"success": false, "error": "database down"})", "application/json");
  });
  server.Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    // The status comes from the path: /status/503 answers 503 with a plain-text body.
    res.status = std::stoi(req.matches[1]);
    res.set_content("status body", "text/plain");
  });
  server.Get("/drip", [](const httplib::Request&, httplib::Response& res) {
    // 80 one-byte pieces 100 ms apart take about 8 s, long enough for a client's time-out or
    // cancel to act before the body ends.
    res.set_chunked_content_provider("application/octet-stream", drip(80, 1, std::chrono::milliseconds(100)));
  });
  // Hops left in the path: /chain/10 is ten redirects away from its answer.
  server.Get("/chain/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    // /chain/2 redirects to /chain/1, then to /chain/0, which answers with kEmptyZip, so n
    // redirects come before the body.
    const int left = std::stoi(req.matches[1]);
    if (left == 0) {
      res.set_content(kEmptyZip, "application/zip");
    } else {
      res.set_redirect("/chain/" + std::to_string(left - 1));
    }
  });
  server.Get("/moved-to-404", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/not-found"); });
  server.Get("/empty-zip", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kEmptyZip, "application/zip");
  });
  server.Get("/html", [](const httplib::Request&, httplib::Response& res) { res.set_content(kHtmlPage, "text/html"); });
  server.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
  server.Get("/echo-headers", [](const httplib::Request& req, httplib::Response& res) {
    std::string text;
    for (const char* name : {"User-Agent", "Accept", "Accept-Encoding", "Cookie"}) {
      text += std::string(name) + "=" + (req.has_header(name) ? req.get_header_value(name) : "<none>") + "\n";
    }
    res.set_content(text, "text/plain");
  });
  // The cookie comes with the redirect itself, so the Cookie line of /echo-headers shows whether
  // the client sent it back on the next request.
  server.Get("/set-cookie", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "session=abc; Path=/");
    res.set_redirect("/echo-headers");
  });
}

}  // namespace razoriv::test
