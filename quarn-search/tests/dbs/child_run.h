// Runs a piece of a test in a forked child, so that an abort, a fault or a
// hang there fails the test with a reason instead of ending the runner.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

namespace quarn::dbs_test {

struct ChildEnd {
  int code = -1;    // the exit code, when it exited
  int signal = 0;   // the signal that ended it, if one did
  bool hung = false;
  std::string failure;  // what the body reported

  bool passed() const { return code == 0 && signal == 0 && !hung; }
  std::string describe() const {
    if (hung) return "the child hung";
    if (signal != 0) return "the child died of signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    return "the child exited with " + std::to_string(code) + ": " + failure;
  }
};

// `body` returns what went wrong, or an empty text. The child ends with
// _exit, so nothing of the parent's is torn down twice.
inline ChildEnd run_in_child(const std::function<std::string()>& body,
                             std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
  ChildEnd end;
  int fds[2];
  if (pipe(fds) != 0) return end;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string failure = body();
    for (std::size_t done = 0; done < failure.size();) {
      ssize_t n = write(fds[1], failure.data() + done, failure.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    _exit(failure.empty() ? 0 : 1);
  }
  close(fds[1]);
  const auto stop = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stop - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      end.hung = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    ssize_t got = read(fds[0], chunk, sizeof chunk);
    if (got <= 0) break;  // the child closed its end: it has ended
    end.failure.append(chunk, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) end.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

}  // namespace quarn::dbs_test
