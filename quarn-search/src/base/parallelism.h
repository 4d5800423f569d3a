// The engine's two thread pools, built on first use: the search pool for
// content search and the background pool for scans, indexing and git jobs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quarn {

class TaskScope;

// A fixed set of named workers sharing one queue. A thread that waits for
// its tasks (TaskScope::wait, parallel_for, and install from a worker of
// any engine pool) runs those of them still queued, so nested parallel
// loops never deadlock: every queued task has an owner that will run it.
// Waiters never pick up unrelated work. Task exceptions are caught on the
// thread and logged.
class ThreadPool {
 public:
  // Workers are named name_prefix + index ("quarn-bg-0"). Throws
  // std::system_error when a thread cannot be started.
  ThreadPool(std::size_t threads, std::string name_prefix);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  std::size_t thread_count() const { return workers_.size(); }
  // True on one of this pool's workers.
  bool on_pool() const;

  // Fire and forget.
  void spawn(std::function<void()> task);

  // Runs fn on a worker and waits for it; runs it inline when the caller is
  // already on this pool. False when fn threw.
  bool install(const std::function<void()>& fn);

  // Calls body(i) for every i in [begin, end), split into runs of at least
  // `grain` indices; the caller runs one run itself and helps with the rest.
  // False when a call threw.
  bool parallel_for(std::size_t begin, std::size_t end, const std::function<void(std::size_t)>& body,
                    std::size_t grain = 1);

 private:
  friend class TaskScope;
  struct Task {
    std::function<void()> fn;
    TaskScope* scope = nullptr;
  };

  void enqueue(Task task);
  void worker_main(std::size_t index);
  void run(Task& task);
  // Until the scope's tasks have ended: runs those still queued (when
  // `help`), else sleeps.
  void wait_for_scope(TaskScope& scope, bool help);

  std::string name_prefix_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

// Tasks whose completion one caller waits for. The destructor waits too.
class TaskScope {
 public:
  explicit TaskScope(ThreadPool& pool) : pool_(pool) {}
  ~TaskScope() { wait(); }
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  void spawn(std::function<void()> task);
  // Helps run the pool's tasks until every task of this scope has ended.
  // False when one of them threw.
  bool wait();

 private:
  friend class ThreadPool;
  ThreadPool& pool_;
  std::atomic<std::size_t> pending_{0};
  std::atomic<bool> failed_{false};
};

// The machine's available parallelism (CPU affinity), none when unknown.
std::optional<std::size_t> available_parallelism();
// The parallelism, or 4 when unknown.
std::size_t search_pool_threads(std::optional<std::size_t> available);
// Half the parallelism above 5, otherwise 2 (also when unknown).
std::size_t background_pool_threads(std::optional<std::size_t> available);

// "quarn-search-{}" workers; content search.
ThreadPool& search_pool();
// "quarn-bg-{}" workers; the scan's passes, the bigram build, git refresh.
ThreadPool& background_pool();

// Names the calling thread. Linux keeps 15 bytes of a thread name, so the
// kernel gets a cut copy; current_thread_name() and the logs keep it whole.
void set_current_thread_name(std::string_view name);
const std::string& current_thread_name();

}  // namespace quarn
