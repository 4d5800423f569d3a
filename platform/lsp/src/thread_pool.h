// The two executors of the server: a fixed pool of worker threads for
// request handlers, and a growing pool for blocking calls (file system,
// waits) so that those never hold a worker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/lsp/src/task.h"

namespace lsp {

// Cuts a thread name to the 15 bytes Linux allows and applies it to the
// calling thread.
void set_thread_name(const std::string& name);

class ThreadPool : public Executor {
 public:
  // min_threads start at once; more start on demand while every thread is
  // busy, up to max_threads. Threads are named name_prefix + index.
  ThreadPool(std::string name_prefix, size_t min_threads, size_t max_threads);
  ~ThreadPool() override;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::move_only_function<void()> work) override;
  size_t thread_count() const;

 private:
  void start_thread_locked();
  void run(size_t index);

  const std::string name_prefix_;
  const size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace lsp
