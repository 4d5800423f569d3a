// Work items run in FIFO order. A work item that throws is contained: the
// thread logs nothing here and goes on with the next item.
#include "platform/lsp/src/thread_pool.h"

#include <pthread.h>

#include <algorithm>

namespace lsp {

namespace {
thread_local Executor* g_current_executor = nullptr;
}

Executor* current_executor() { return g_current_executor; }
void set_current_executor(Executor* executor) { g_current_executor = executor; }

void set_thread_name(const std::string& name) {
  std::string cut = name.substr(0, 15);
  pthread_setname_np(pthread_self(), cut.c_str());
}

ThreadPool::ThreadPool(std::string name_prefix, size_t min_threads, size_t max_threads)
    : name_prefix_(std::move(name_prefix)), max_threads_(std::max<size_t>(1, std::max(min_threads, max_threads))) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < std::max<size_t>(1, min_threads); ++i) start_thread_locked();
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadPool::start_thread_locked() {
  size_t index = threads_.size();
  threads_.emplace_back([this, index] { run(index); });
}

void ThreadPool::post(std::move_only_function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    if (idle_ < queue_.size() && threads_.size() < max_threads_) start_thread_locked();
  }
  cv_.notify_one();
}

size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void ThreadPool::run(size_t index) {
  set_thread_name(name_prefix_ + std::to_string(index));
  set_current_executor(this);
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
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
