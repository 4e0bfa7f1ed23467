#pragma once

// A server on 127.0.0.1 for answers cpp-httplib will not produce: a body
// delimited only by the end of the connection, a length that lies, a
// connection reset or left silent part-way, a body that never ends. It
// serves one connection at a time, one request per connection.

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace razoriv::test {

// The accepted connection, as a script sees it.
class RawConnection {
 public:
  RawConnection(int fd, const std::atomic<bool>& stopping, std::atomic<std::uint64_t>& sent, std::string request = {})
      : fd_(fd), stopping_(stopping), sent_(sent), request_(std::move(request)) {}

  // The value of the request's header `name` (any case), empty when absent.
  std::string header(std::string_view name) const {
    auto lower = [](std::string text) {
      for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return text;
    };
    const std::string wanted = "\r\n" + lower(std::string(name)) + ":";
    const std::string text = lower(request_);
    const auto at = text.find(wanted);
    if (at == std::string::npos) return {};
    const auto from = request_.find_first_not_of(' ', at + wanted.size());
    return request_.substr(from, request_.find("\r\n", from) - from);
  }

  // Waits until the client's side has acknowledged every byte sent, so that
  // what follows (a reset, say) comes after all of them; false when the
  // client hung up or the server is stopping meanwhile.
  bool drain() {
    for (;;) {
      int unsent = 0;
      if (::ioctl(fd_, SIOCOUTQ, &unsent) != 0 || unsent == 0) return true;
      if (!wait(std::chrono::milliseconds(1))) return false;
    }
  }

  // False once the client has hung up or the server is stopping.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      pollfd ready{fd_, POLLOUT, 0};
      if (stopping_) return false;
      if (::poll(&ready, 1, 20) <= 0) continue;
      if (ready.revents & (POLLERR | POLLHUP)) return false;
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
      sent_ += static_cast<std::uint64_t>(n);
    }
    return true;
  }

  // Says nothing for `pause` (for ever when none is given); false when the
  // client hung up or the server is stopping meanwhile.
  bool wait(std::chrono::milliseconds pause = std::chrono::milliseconds::max()) {
    const auto until = pause == std::chrono::milliseconds::max() ? std::chrono::steady_clock::time_point::max()
                                                                  : std::chrono::steady_clock::now() + pause;
    while (std::chrono::steady_clock::now() < until) {
      if (stopping_) return false;
      pollfd ready{fd_, POLLIN | POLLRDHUP, 0};
      if (::poll(&ready, 1, 5) > 0 && (ready.revents & (POLLRDHUP | POLLHUP | POLLERR))) return false;
    }
    return true;
  }

  // Ends the connection with a reset (RST) instead of an orderly close.
  void reset() {
    linger abort{.l_onoff = 1, .l_linger = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    reset_ = true;
  }
  bool was_reset() const { return reset_; }

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
  std::atomic<std::uint64_t>& sent_;
  std::string request_;
  bool reset_ = false;
};

// Answers one request: the path asked for, and the connection to answer on.
using RawScript = std::function<void(const std::string& path, RawConnection&)>;

class RawHttpServer {
 public:
  // Every request gets the same bytes, then the connection is closed.
  explicit RawHttpServer(std::string response)
      : RawHttpServer([response = std::move(response)](const std::string&, RawConnection& c) { c.send(response); }) {}

  explicit RawHttpServer(RawScript script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawHttpServer() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base_url() + path; }
  // Body and head bytes handed to the kernel so far, over all connections.
  std::uint64_t sent() const { return sent_.load(); }

 private:
  void serve() {
    while (!stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 5) <= 0) continue;
      int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(connection, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      // "GET /path HTTP/1.1"
      const auto from = request.find(' ');
      const auto to = from == std::string::npos ? from : request.find(' ', from + 1);
      const std::string path = to == std::string::npos ? "" : request.substr(from + 1, to - from - 1);
      RawConnection answer(connection, stopping_, sent_, request);
      script_(path, answer);
      if (!answer.was_reset()) ::shutdown(connection, SHUT_RDWR);
      ::close(connection);
    }
  }

  RawScript script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::thread thread_;
};

}  // namespace razoriv::test
