// Worker threads, the helping wait, and the lazily built process pools.
// The pools are never destroyed: they live until the process ends.
#include "quarn-search/src/base/parallelism.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "platform/log/src/log.h"
#include "platform/log/src/thread_name.h"
#include "quarn-search/src/base/log.h"

namespace quarn {
namespace {

constexpr std::string_view kTarget = "quarn_search::parallelism";

// Set by worker_main to the pool that owns the thread and left null on any other thread; on_pool
// and install read it to tell pool workers from outside callers.
thread_local const ThreadPool* tl_pool = nullptr;
thread_local std::string tl_thread_name;

void log_task_failure(std::string_view what) {
  logging::error(kTarget, "Pool task failed", {{"thread", current_thread_name()}, {"error", what}});
}

}  // namespace

ThreadPool::ThreadPool(std::size_t threads, std::string name_prefix) : name_prefix_(std::move(name_prefix)) {
  // A request for zero threads still gets one worker, so queued tasks always have a thread to run
  // them.
  threads = std::max<std::size_t>(threads, 1);
  workers_.reserve(threads);
  try {
    // If a later thread fails to start, the catch below stops and joins the threads already
    // started before rethrowing, because destroying a joinable std::thread calls std::terminate.
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this, i] { worker_main(i); });
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
    throw;
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : workers_) t.join();
}

bool ThreadPool::on_pool() const { return tl_pool == this; }

void ThreadPool::enqueue(Task task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  // Waiters in wait_for_scope sleep on the same condition variable but take only their own scope's
  // tasks, so notify_one could wake one of them and leave every worker asleep.
  cv_.notify_all();
}

void ThreadPool::spawn(std::function<void()> task) { enqueue({std::move(task), nullptr}); }

// Exceptions never leave run: the scope is marked failed and the error logged. pending_ is lowered
// after fn ends, whether or not it threw, so a waiter never sees zero while fn still runs.
void ThreadPool::run(Task& task) {
  try {
    task.fn();
  } catch (const std::exception& e) {
    if (task.scope != nullptr) task.scope->failed_.store(true, std::memory_order_relaxed);
    log_task_failure(e.what());
  } catch (...) {
    if (task.scope != nullptr) task.scope->failed_.store(true, std::memory_order_relaxed);
    log_task_failure("unknown exception");
  }
  if (task.scope != nullptr) {
    task.scope->pending_.fetch_sub(1, std::memory_order_acq_rel);
    // Wake waiters; taking the lock orders this with their check.
    { std::lock_guard lock(mutex_); }
    cv_.notify_all();
  }
}

void ThreadPool::worker_main(std::size_t index) {
  tl_pool = this;
  set_current_thread_name(fmt::format("{}{}", name_prefix_, index));
  std::unique_lock lock(mutex_);
  while (true) {
    cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    // Workers leave only when the queue is empty, so the destructor lets every task already queued
    // run before the join.
    if (queue_.empty()) return;  // stopping
    Task task = std::move(queue_.front());
    queue_.pop_front();
    // The lock is dropped while the task runs so other workers and enqueue callers are not held
    // up.
    lock.unlock();
    run(task);
    lock.lock();
  }
}

void ThreadPool::wait_for_scope(TaskScope& scope, bool help) {
  std::unique_lock lock(mutex_);
  while (scope.pending_.load(std::memory_order_acquire) != 0) {
    if (help) {
      // Any task of this scope may be taken from anywhere in the queue, not only the front; tasks
      // of other scopes are left for workers.
      auto own = std::find_if(queue_.begin(), queue_.end(), [&](const Task& t) { return t.scope == &scope; });
      if (own != queue_.end()) {
        Task task = std::move(*own);
        queue_.erase(own);
        lock.unlock();
        run(task);
        lock.lock();
        continue;
      }
    }
    cv_.wait(lock);
  }
}

bool ThreadPool::install(const std::function<void()>& fn) {
  if (on_pool()) {
    Task task{fn, nullptr};
    TaskScope scope(*this);
    task.scope = &scope;
    // Running inline through a scope turns a throw into a false result the same way as a queued
    // task; pending_ is already zero when wait() is called.
    scope.pending_.store(1);
    run(task);
    return scope.wait();
  }
  TaskScope scope(*this);
  // The count is raised before the task is queued, so the wait cannot see zero before the task
  // exists.
  scope.pending_.fetch_add(1);
  enqueue({fn, &scope});
  // A worker of another engine pool may run fn itself, so two pools that
  // wait on each other still make progress; any other thread just blocks.
  wait_for_scope(scope, tl_pool != nullptr);
  return !scope.failed_.load();
}

bool ThreadPool::parallel_for(std::size_t begin, std::size_t end, const std::function<void(std::size_t)>& body,
                              std::size_t grain) {
  if (begin >= end) return true;
  std::size_t count = end - begin;
  grain = std::max<std::size_t>(grain, 1);
  // Runs are capped at four per thread. For example, 1000 indices with grain 10 on 4 threads give
  // min(100, 16) = 16 runs of step 63; the last spawned run, from 945, stops at 1000.
  std::size_t runs = std::min(count / grain + (count % grain != 0), thread_count() * 4);
  runs = std::max<std::size_t>(runs, 1);
  std::size_t step = (count + runs - 1) / runs;
  TaskScope scope(*this);
  for (std::size_t at = begin + step; at < end; at += step) {
    std::size_t stop = std::min(end, at + step);
    // body is captured by reference; this holds because scope.wait() below, and the scope's
    // destructor, block until every run has ended.
    scope.spawn([&body, at, stop] {
      for (std::size_t i = at; i < stop; ++i) body(i);
    });
  }
  Task first{[&] {
               for (std::size_t i = begin, stop = std::min(end, begin + step); i < stop; ++i) body(i);
             },
             &scope};
  scope.pending_.fetch_add(1);
  run(first);
  return scope.wait();
}

void TaskScope::spawn(std::function<void()> task) {
  pending_.fetch_add(1, std::memory_order_relaxed);
  pool_.enqueue({std::move(task), this});
}

bool TaskScope::wait() {
  pool_.wait_for_scope(*this, true);
  return !failed_.load(std::memory_order_relaxed);
}

std::optional<std::size_t> available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts only the CPUs this process may run on, which can be fewer than
  // hardware_concurrency reports.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  unsigned hw = std::thread::hardware_concurrency();
  if (hw > 0) return hw;
  return std::nullopt;
}

std::size_t search_pool_threads(std::optional<std::size_t> available) { return available.value_or(4); }

std::size_t background_pool_threads(std::optional<std::size_t> available) {
  // For example, 8 gives 4, 6 gives 3, and 5 or fewer gives 2.
  if (available && *available > 5) return *available / 2;
  return 2;
}

namespace {

ThreadPool* build_pool(std::size_t threads, const char* prefix, const char* what) {
  try {
    // The pool is never deleted. fatal_error does not return, so the catch needs no return value.
    return new ThreadPool(threads, prefix);
  } catch (const std::exception& e) {
    fatal_error(fmt::format("Failed to create the {} pool: {}", what, e.what()));
  }
}

}  // namespace

ThreadPool& search_pool() {
  // A function-local static is initialized once, even when several threads make the first call
  // together.
  static ThreadPool* pool = build_pool(search_pool_threads(available_parallelism()), "quarn-search-", "search");
  return *pool;
}

ThreadPool& background_pool() {
  static ThreadPool* pool = build_pool(background_pool_threads(available_parallelism()), "quarn-bg-", "background");
  return *pool;
}

void set_current_thread_name(std::string_view name) {
  tl_thread_name = std::string(name);
  logging::set_os_thread_name(name);
}

const std::string& current_thread_name() { return tl_thread_name; }

}  // namespace quarn
