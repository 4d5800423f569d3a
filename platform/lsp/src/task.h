// A minimal coroutine runtime: lazy Task<T>, executors, detached spawning,
// a blocking wait for the outermost caller, and an awaitable that moves one
// call onto the blocking pool and resumes on the executor that awaited it.
#pragma once

#include <coroutine>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace lsp {

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs work on one of the executor's threads. An executor that refuses
  // it throws, and then never runs it.
  virtual void post(std::move_only_function<void()> work) = 0;
};

// The executor that owns the calling thread, or null on other threads.
Executor* current_executor();
void set_current_executor(Executor* executor);

template <class T = void>
class Task;

namespace detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;

  std::suspend_always initial_suspend() const noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) const noexcept {
      auto next = h.promise().continuation;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() const noexcept {}
  };
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class Derived, class Promise>
class TaskBase {
 public:
  using handle_type = std::coroutine_handle<Promise>;

  TaskBase() = default;
  explicit TaskBase(handle_type h) : h_(h) {}
  TaskBase(TaskBase&& other) noexcept : h_(std::exchange(other.h_, {})) {}
  TaskBase& operator=(TaskBase&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, {});
    }
    return *this;
  }
  TaskBase(const TaskBase&) = delete;
  TaskBase& operator=(const TaskBase&) = delete;
  ~TaskBase() { reset(); }

  // A default-constructed task holds no work.
  bool valid() const { return static_cast<bool>(h_); }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
    h_.promise().continuation = awaiting;
    return h_;
  }

 protected:
  void rethrow_if_failed() const {
    if (h_.promise().error) std::rethrow_exception(h_.promise().error);
  }
  handle_type h_;

 private:
  void reset() {
    if (h_) h_.destroy();
    h_ = {};
  }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object();
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object();
  void return_void() noexcept {}
};

}  // namespace detail

// A lazily started coroutine: nothing runs until it is awaited or spawned.
template <class T>
class Task : public detail::TaskBase<Task<T>, detail::Promise<T>> {
 public:
  using promise_type = detail::Promise<T>;
  using detail::TaskBase<Task<T>, promise_type>::TaskBase;

  T await_resume() {
    this->rethrow_if_failed();
    return std::move(*this->h_.promise().value);
  }
};

template <>
class Task<void> : public detail::TaskBase<Task<void>, detail::Promise<void>> {
 public:
  using promise_type = detail::Promise<void>;
  using detail::TaskBase<Task<void>, promise_type>::TaskBase;

  void await_resume() { rethrow_if_failed(); }
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

// Self-destroying coroutine frame that drives a Task to its end.
struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
};
}  // namespace detail

// What a finished task gave: its value, or the text of the exception that
// ended it. Exceptions never travel further than this.
template <class T>
using Outcome = std::expected<T, std::string>;

namespace detail {
template <class T, class F>
Detached run_detached(Task<T> task, F on_done) {
  Outcome<T> out = std::unexpected(std::string("task did not finish"));
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      out = Outcome<T>();
    } else {
      out = co_await std::move(task);
    }
  } catch (const std::exception& e) {
    out = std::unexpected(std::string(e.what()));
  } catch (...) {
    out = std::unexpected(std::string("unknown exception"));
  }
  try {
    on_done(std::move(out));
  } catch (...) {
  }
}
}  // namespace detail

// Starts the task on the calling thread; on_done(Outcome<T>) runs on whatever
// thread finishes it.
template <class T, class F>
void start_detached(Task<T> task, F on_done) {
  detail::run_detached(std::move(task), std::move(on_done));
}

// Starts the task on one of the executor's threads.
template <class T, class F>
void spawn(Executor& executor, Task<T> task, F on_done) {
  executor.post([t = std::move(task), f = std::move(on_done)]() mutable {
    detail::run_detached(std::move(t), std::move(f));
  });
}

// Runs the task to its end and blocks the calling thread meanwhile. For
// threads that belong to no executor: the reader, the notification lane,
// tests.
template <class T>
Outcome<T> sync_wait(Task<T> task) {
  std::promise<Outcome<T>> done;
  auto fut = done.get_future();
  start_detached(std::move(task), [&done](Outcome<T> out) { done.set_value(std::move(out)); });
  return fut.get();
}

namespace detail {
template <class R>
using BlockingResult = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;

template <class F>
class BlockingAwaiter {
 public:
  using R = std::invoke_result_t<F&>;

  BlockingAwaiter(Executor& pool, F fn) : pool_(pool), fn_(std::move(fn)) {}

  bool await_ready() const noexcept { return false; }
  // A pool that refuses the call resumes the caller at once, with an empty
  // result, as if the call had failed.
  bool await_suspend(std::coroutine_handle<> h) {
    Executor* resume_on = current_executor();
    try {
      pool_.post([this, h, resume_on]() mutable {
        run();
        if (resume_on != nullptr) {
          try {
            resume_on->post([h] { h.resume(); });
            return;
          } catch (...) {
            // Refused: the caller goes on here instead.
          }
        }
        h.resume();
      });
    } catch (...) {
      return false;
    }
    return true;
  }
  BlockingResult<R> await_resume() { return std::move(result_); }

 private:
  void run() {
    try {
      if constexpr (std::is_void_v<R>) {
        fn_();
        result_ = true;
      } else {
        result_.emplace(fn_());
      }
    } catch (...) {
      // A failed blocking call is reported as an empty result.
    }
  }

  Executor& pool_;
  F fn_;
  BlockingResult<R> result_{};
};
}  // namespace detail

// Runs fn on the pool and gives its value, or an empty result (false for
// void) when fn threw or the pool refused it. Await it as a named local:
//   auto call = spawn_blocking(pool, fn);
//   auto result = co_await call;
// g++ 12 can destroy an awaited temporary on paths that never created it
// when the co_await sits in a branch.
template <class F>
detail::BlockingAwaiter<F> spawn_blocking(Executor& pool, F fn) {
  return detail::BlockingAwaiter<F>(pool, std::move(fn));
}

}  // namespace lsp
