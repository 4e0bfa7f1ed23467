#pragma once

// Runs a piece of the test in a forked child: a command that may hang can
// be stopped at a deadline, and one that ends the process (a started
// installer) ends only the child.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace razoriv::test {

struct ForkedRun {
  bool ended = false;        // false: still running at the deadline, then killed
  int exit_status = -1;      // when it ended by exiting
  std::string reply;         // what `work` returned; empty when the child ended the process itself
  std::chrono::duration<double> took{};
  long peak_rss_kib = 0;     // the child's own peak, the memory it shares with this process included
};

inline ForkedRun run_forked(const std::function<std::string()>& work, std::chrono::seconds deadline) {
  using Clock = std::chrono::steady_clock;
  ForkedRun run;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return run;
  const auto started = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const std::string reply = work();
    for (std::size_t at = 0; at < reply.size();) {
      const ssize_t n = ::write(fds[1], reply.data() + at, reply.size() - at);
      if (n <= 0) ::_exit(3);
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  const auto until = started + deadline;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) break;
    pollfd readable{fds[0], POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the child is gone, or about to be
    run.reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, WNOHANG, &usage) == 0) {
    if (Clock::now() >= until) {
      ::kill(child, SIGKILL);
      ::wait4(child, &status, 0, &usage);
      run.took = Clock::now() - started;
      return run;
    }
    ::usleep(2000);
  }
  run.took = Clock::now() - started;
  run.ended = true;
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peak_rss_kib = usage.ru_maxrss;
  return run;
}

}  // namespace razoriv::test
