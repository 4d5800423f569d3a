// A child process running the store helper program, with its output read
// line by line under a deadline and SIGKILL to end it at any moment.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace quarn::dbs_test {

class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> argv_store = {DBS_FAULT_WRITER};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    kill_now();
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads whole lines until one equals `line` or the deadline passes.
  bool wait_for_line(const std::string& line, std::chrono::milliseconds deadline) {
    return wait_until([&](const std::string& l) { return l == line; }, deadline);
  }
  // Reads until a line parses as a number of at least `n`; keeps the last one.
  bool wait_for_count(long n, std::chrono::milliseconds deadline) {
    return wait_until(
        [&](const std::string& l) {
          last_count_ = std::stol(l);
          return last_count_ >= n;
        },
        deadline);
  }
  long last_count() const { return last_count_; }
  // After the child has ended: reads the counts still in the pipe, which it
  // wrote after the last one read and before it died.
  void read_remaining_counts() {
    wait_until(
        [&](const std::string& l) {
          last_count_ = std::stol(l);
          return false;
        },
        std::chrono::seconds(5));
  }

  // SIGKILL, then reap; the status says how it ended.
  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    pid_ = -1;
  }
  bool killed_by_sigkill() const { return WIFSIGNALED(status_) && WTERMSIG(status_) == SIGKILL; }

 private:
  template <class Pred>
  bool wait_until(Pred done, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (done(line)) return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || out_ < 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t got = read(out_, chunk, sizeof chunk);
      if (got <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = 0;
  long last_count_ = -1;
  std::string buffer_;
};

}  // namespace quarn::dbs_test
