// The server's executors: a fixed worker pool for request handlers, and a
// pool for blocking calls that grows under load and shrinks when idle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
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
  // min_threads start at once and stay. More start on demand while every
  // thread is busy, up to max_threads; each of those ends once it has had
  // no work for keep_alive. Threads are named name_prefix + index.
  ThreadPool(std::string name_prefix, size_t min_threads, size_t max_threads,
             std::chrono::milliseconds keep_alive = std::chrono::milliseconds::max());
  // Runs what is queued, then joins every thread.
  ~ThreadPool() override;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::move_only_function<void()> work) override;
  size_t thread_count() const;

 private:
  void start_thread_locked();
  void run(size_t index);
  // Waits for work; false when keep_alive passed without any.
  bool wait_for_work(std::unique_lock<std::mutex>& lock);

  const std::string name_prefix_;
  const size_t min_threads_;
  const size_t max_threads_;
  const std::chrono::milliseconds keep_alive_;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> queue_;
  std::map<size_t, std::thread> threads_;  // running threads by index
  std::vector<std::thread> retired_;       // threads that ended idle, still to be joined
  size_t idle_ = 0;
  bool stopping_ = false;  // once set, no thread starts or retires
};

}  // namespace lsp
