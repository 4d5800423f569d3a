// The real tavro-lsp binary started over pipes, as an editor starts it, for
// the benchmarks that time it or read its memory from outside.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

namespace benchsupport {

class ServerPipe {
 public:
  using Json = nlohmann::json;

  // HOME is `home`, the agent's home is under it, and stderr goes to
  // `log_path`. Any failure ends the benchmark.
  ServerPipe(const std::string& binary, const std::string& home, const std::string& log_path) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) die("pipe failed");
    int err = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0) die("cannot write " + log_path);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string home_env = "HOME=" + home, agent_env = "TAVRO_HOME=" + home + "/.tavro";
    std::string path_env = std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    char* envp[] = {home_env.data(), agent_env.data(), path_env.data(), nullptr};
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp) != 0) die("cannot start " + binary);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err);
    to_ = in[1];
    from_ = out[0];
  }

  pid_t pid() const { return pid_; }

  void send(const Json& message) {
    std::string body = message.dump();
    std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    for (size_t done = 0; done < frame.size();) {
      ssize_t n = write(to_, frame.data() + done, frame.size() - done);
      if (n <= 0) die("server closed its input");
      done += static_cast<size_t>(n);
    }
  }
  int64_t request(const std::string& method, Json params) {
    int64_t id = next_id_++;
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    return id;
  }
  void notify(const std::string& method, Json params) {
    send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
  }

  // Reads messages until the response to `id`; notifications are dropped.
  Json response(int64_t id) {
    for (;;) {
      Json m = Json::parse(next_body());
      if (m.contains("id") && m["id"] == id && !m.contains("method")) return m;
    }
  }

  // The next message body, unparsed: a publication may be hundreds of MB.
  std::string next_body() {
    size_t length = 0;
    for (;;) {
      std::string line = read_line();
      if (line.empty()) break;
      if (line.rfind("Content-Length:", 0) == 0) length = std::stoul(line.substr(15));
    }
    return take(length);
  }

  // Shutdown and exit; false unless the server then leaves with status 0.
  bool finish() {
    response(request("shutdown", nullptr));
    notify("exit", nullptr);
    close(to_);
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  [[noreturn]] static void die(const std::string& why) {
    std::cerr << "bench: " << why << "\n";
    std::exit(1);
  }

 private:
  std::string read_line() {
    std::string line;
    for (;;) {
      char c = take(1)[0];
      if (c == '\n') break;
      if (c != '\r') line += c;
    }
    return line;
  }
  std::string take(size_t n) {
    std::string out;
    out.reserve(n);
    for (;;) {
      size_t have = std::min(n - out.size(), buffer_.size() - pos_);
      out.append(buffer_, pos_, have);
      pos_ += have;
      if (out.size() == n) return out;
      buffer_.resize(1 << 20);
      ssize_t got = read(from_, buffer_.data(), buffer_.size());
      if (got <= 0) die("server closed its output");
      buffer_.resize(static_cast<size_t>(got));
      pos_ = 0;
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  int64_t next_id_ = 1;
  std::string buffer_;
  size_t pos_ = 0;
};

}  // namespace benchsupport
