// Work runs in FIFO order and a throwing item is contained. A retiring thread
// leaves its handle for the next post, the next retiree or the destructor to join.
#include "platform/lsp/src/thread_pool.h"

#include "platform/log/src/thread_name.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

namespace lsp {

namespace {
thread_local Executor* g_current_executor = nullptr;
}

Executor* current_executor() { return g_current_executor; }
void set_current_executor(Executor* executor) { g_current_executor = executor; }

void set_thread_name(const std::string& name) { logging::set_os_thread_name(name); }

ThreadPool::ThreadPool(std::string name_prefix, size_t min_threads, size_t max_threads,
                       std::chrono::milliseconds keep_alive)
    : name_prefix_(std::move(name_prefix)),
      min_threads_(std::max<size_t>(1, min_threads)),
      max_threads_(std::max(min_threads_, max_threads)),
      keep_alive_(keep_alive) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < min_threads_; ++i) start_thread_locked();
}

ThreadPool::~ThreadPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& [index, t] : threads_) threads.push_back(std::move(t));
    for (auto& t : retired_) threads.push_back(std::move(t));
  }
  cv_.notify_all();
  for (auto& t : threads) t.join();
}

void ThreadPool::start_thread_locked() {
  // The lowest free index, so that names stay within the pool's size.
  size_t index = 0;
  while (threads_.contains(index)) ++index;
  threads_.emplace(index, std::thread([this, index] { run(index); }));
}

void ThreadPool::post(std::move_only_function<void()> work) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    if (!stopping_ && idle_ < queue_.size() && threads_.size() < max_threads_) {
      try {
        start_thread_locked();
      } catch (const std::system_error&) {
        // The work is queued already; a running thread takes it in turn.
      }
    }
    ended.swap(retired_);
    // Under the lock: once a poster has let go of it, the pool may be torn
    // down (a blocking call often posts the last work a request does).
    cv_.notify_one();
  }
  // They have left the pool's lock for good and are only exiting.
  for (auto& t : ended) t.join();
}

size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

bool ThreadPool::wait_for_work(std::unique_lock<std::mutex>& lock) {
  auto ready = [this] { return stopping_ || !queue_.empty(); };
  if (keep_alive_ == std::chrono::milliseconds::max()) {
    cv_.wait(lock, ready);
    return true;
  }
  return cv_.wait_for(lock, keep_alive_, ready);
}

void ThreadPool::run(size_t index) {
  set_thread_name(name_prefix_ + std::to_string(index));
  set_current_executor(this);
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool woken = wait_for_work(lock);
    --idle_;
    if (!woken) {
      if (threads_.size() <= min_threads_) continue;
      // Idle too long: leave this thread's handle to be joined, join the
      // ones that retired before it, and end.
      std::vector<std::thread> earlier;
      earlier.swap(retired_);
      auto self = threads_.find(index);
      retired_.push_back(std::move(self->second));
      threads_.erase(self);
      lock.unlock();
      for (auto& t : earlier) t.join();
      return;
    }
    if (queue_.empty()) return;  // stopping, and nothing left to do
    auto work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      work();
    } catch (...) {
    }
    work = nullptr;
    lock.lock();
  }
}

}  // namespace lsp
