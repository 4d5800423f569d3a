// Test helpers: a scripted event source, a clock that moves only when told,
// a handler that records batches, and polling with a deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fswatch/src/debouncer.h"
#include "platform/fswatch/src/event_source.h"
#include "platform/fswatch/src/file_id_cache.h"

namespace fswatch::testing {

using namespace std::chrono_literals;

// Polls until pred holds or a few seconds passed; returns pred's last value.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds deadline = 3000ms) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class FakeClock final : public Clock {
 public:
  TimePoint now() const override { return TimePoint(std::chrono::milliseconds(ms_.load())); }
  void set(int64_t ms) { ms_.store(ms); }

 private:
  std::atomic<int64_t> ms_{0};
};

// What the test sees of a FakeSource, also after the debouncer dropped it.
struct SourceProbe {
  std::mutex mu;
  std::condition_variable cv;
  Polled pending;
  std::vector<std::string> watched;
  bool interrupted = false;
  std::atomic<int> waits{0};       // waits begun
  std::atomic<bool> destroyed{false};

  void push(Event e) {
    std::lock_guard lock(mu);
    pending.events.push_back(std::move(e));
    cv.notify_all();
  }
  void push_error(WatchError e) {
    std::lock_guard lock(mu);
    pending.errors.push_back(std::move(e));
    cv.notify_all();
  }
  bool drained() {
    std::lock_guard lock(mu);
    return pending.events.empty() && pending.errors.empty();
  }
  // Until everything pushed was taken and the debouncer has looked at its
  // window again since: a full turn of its loop after this call.
  bool settle() {
    if (!eventually([&] { return drained(); })) return false;
    int start = waits.load();
    return eventually([&] { return waits.load() >= start + 2; });
  }
};

class FakeSource final : public EventSource {
 public:
  explicit FakeSource(std::shared_ptr<SourceProbe> probe) : probe_(std::move(probe)) {}
  ~FakeSource() override { probe_->destroyed = true; }

  std::expected<void, WatchError> watch(const std::string& path, RecursiveMode mode, FileIdCache* seen) override {
    if (seen) seen->add_path(path, mode);
    std::lock_guard lock(probe_->mu);
    probe_->watched.push_back(path);
    return {};
  }
  std::expected<void, WatchError> unwatch(const std::string& path) override {
    std::lock_guard lock(probe_->mu);
    std::erase(probe_->watched, path);
    return {};
  }
  Polled wait(std::chrono::milliseconds timeout) override {
    ++probe_->waits;
    std::unique_lock lock(probe_->mu);
    probe_->cv.wait_for(lock, timeout, [&] {
      return probe_->interrupted || !probe_->pending.events.empty() || !probe_->pending.errors.empty();
    });
    probe_->interrupted = false;
    return std::exchange(probe_->pending, {});
  }
  void interrupt() override {
    std::lock_guard lock(probe_->mu);
    probe_->interrupted = true;
    probe_->cv.notify_all();
  }

 private:
  std::shared_ptr<SourceProbe> probe_;
};

// Everything a handler was given, with the thread it ran on.
struct Recorder {
  std::mutex mu;
  std::vector<std::vector<Event>> batches;
  std::vector<std::vector<WatchError>> errors;
  std::vector<std::thread::id> threads;
  std::vector<std::string> thread_names;

  EventHandler handler() {
    return [this](DebounceResult r) { record(std::move(r)); };
  }
  void record(DebounceResult r) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(mu);
    threads.push_back(std::this_thread::get_id());
    thread_names.push_back(name);
    if (r) {
      batches.push_back(std::move(*r));
    } else {
      errors.push_back(std::move(r.error()));
    }
  }
  std::vector<Event> events() {
    std::lock_guard lock(mu);
    std::vector<Event> out;
    for (auto& b : batches) out.insert(out.end(), b.begin(), b.end());
    return out;
  }
  size_t batch_count() {
    std::lock_guard lock(mu);
    return batches.size();
  }
  // True when some event has this kind and path.
  bool saw(const Event& wanted) {
    for (const auto& e : events()) {
      if (e == wanted) return true;
    }
    return false;
  }
  bool saw_path(const std::string& path) {
    for (const auto& e : events()) {
      for (const auto& p : e.paths) {
        if (p == path) return true;
      }
    }
    return false;
  }
};

}  // namespace fswatch::testing
