// Trace ids, the root span, the file log with retention, and the crash
// hook. The file writer has its own thread so logging never waits on disk.
#include "quarn-search/src/base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/text/src/utf8.h"

namespace quarn {
namespace {

// This is the target string attached to the events this module logs itself.
constexpr std::string_view kTarget = "quarn_search::log";
// Names the crash kind in the report banners.
constexpr std::string_view kCrashTag = "FATALERROR";

// The per-process counter is mixed into each trace id, so two ids made in the same nanosecond by
// one process still differ.
std::atomic<std::uint64_t> g_trace_counter{0};

// Short writes are continued and EINTR is retried. Any other write error drops the rest of the
// text silently, because the callers (crash reports, stderr notices) have nowhere to report a
// failure.
void write_all(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Lines queued by any thread, written to the file by one worker.
class FileWriter {
 public:
  // thread_ is declared last, so the mutex, condition variable and queue exist before run()
  // starts. The thread is detached and keeps using this object, so the writer must never be
  // destroyed; TracingState leaks it for that reason.
  explicit FileWriter(int fd) : fd_(fd), thread_([this] { run(); }) { thread_.detach(); }

  // pushed_ counts every line ever queued, and flush() compares it against written_. notify_all
  // wakes both the worker and any flush waiters.
  void push(std::string_view line) {
    {
      std::lock_guard lock(mutex_);
      queue_.emplace_back(line);
      ++pushed_;
    }
    cv_.notify_all();
  }

  // Waits a little for the lines queued so far to reach the file.
  void flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Only lines queued up to this moment are awaited. For example, with pushed_=5 and written_=3
    // the call waits for written_ to reach 5, or for the limit to pass, whichever comes first.
    std::uint64_t target = pushed_;
    cv_.wait_for(lock, limit, [&] { return written_ >= target; });
  }

 private:
  // The lock is released during the disk write, so push() never blocks on I/O. written_ rises only
  // after the write returns, which is what flush() waits for.
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      std::string line = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      write_all(fd_, line);
      lock.lock();
      ++written_;
      cv_.notify_all();
    }
  }

  int fd_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  std::uint64_t pushed_ = 0;
  std::uint64_t written_ = 0;
  std::thread thread_;
};

struct TracingState {
  std::mutex mutex;
  std::optional<std::filesystem::path> log_path;
  FileWriter* writer = nullptr;  // leaked: lives for the rest of the process
};

TracingState& tracing_state() {
  // The state is allocated once and never deleted, so the crash hook and the atexit flush can
  // still reach it during shutdown.
  static auto* state = new TracingState;
  return *state;
}

std::atomic<bool> g_hook_installed{false};
std::terminate_handler g_previous_terminate = nullptr;

// try_lock is used instead of lock because the crash may happen on a thread that already holds the
// mutex, and blocking would deadlock. If the lock is busy, the report reaches only stderr.
void run_crash_report(std::string_view message, std::string_view location) {
  logging::error(kTarget, "PANIC occurred in QUARN", {{"panic.message", message}, {"panic.location", location}});
  std::string report = crash_report(message, location);
  write_all(2, report);
  TracingState& state = tracing_state();
  std::optional<std::filesystem::path> path;
  FileWriter* writer = nullptr;
  if (state.mutex.try_lock()) {
    path = state.log_path;
    writer = state.writer;
    state.mutex.unlock();
  }
  if (!path) return;
  // Queued lines are drained first, waiting at most 500 ms, so they land in the file before the
  // crash report. The report is appended through a fresh descriptor.
  if (writer != nullptr) writer->flush(std::chrono::milliseconds(500));
  int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  write_all(fd, report);
  ::close(fd);
}

// std::terminate supplies no location. current_exception is null when termination did not come
// from an exception, which yields the fixed unknown-payload text. abort runs even if the previous
// handler returns.
void terminate_hook() {
  std::string message = panic_message(std::current_exception());
  run_crash_report(message, "<unknown>:0:0");
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

// Normal exit waits a little for the lines already queued, so that what a
// host logged just before it ended reaches the file.
void flush_at_exit() {
  TracingState& state = tracing_state();
  FileWriter* writer = nullptr;
  {
    std::lock_guard lock(state.mutex);
    writer = state.writer;
  }
  if (writer != nullptr) writer->flush(std::chrono::seconds(2));
}

// With stem quarn and ext log, the file quarn+100+7.log matches. The middle part is not checked,
// and the size test stops the prefix and suffix from overlapping.
bool is_log_candidate(std::string_view name, std::string_view stem, std::string_view ext) {
  std::string prefix = fmt::format("{}+", stem);
  std::string suffix = fmt::format(".{}", ext);
  return text::is_valid_utf8(name) && name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) &&
         name.ends_with(suffix);
}

}  // namespace

std::uint64_t trace_id_value(std::uint64_t unix_nanos, std::uint64_t pid, std::uint64_t counter) {
  // The three inputs are combined with XOR: the time, the pid multiplied by an odd 64-bit constant
  // (wrapping modulo 2^64), and the counter moved into the upper 32 bits.
  return unix_nanos ^ (pid * 0x9E3779B97F4A7C15ull) ^ (counter << 32);
}

std::string new_trace_id() {
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  // A clock reading before the epoch is clamped to 0.
  std::uint64_t t = nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0;
  std::uint64_t n = g_trace_counter.fetch_add(1, std::memory_order_relaxed);
  return fmt::format("{:016x}", trace_id_value(t, static_cast<std::uint64_t>(::getpid()), n));
}

std::optional<logging::Span> trace_span(std::string_view trace_id, std::string_view label) {
  // When Info is disabled, no span is built at all.
  if (!logging::enabled(logging::Level::Info)) return std::nullopt;
  return logging::Span("quarn.trace", {{"trace_id", trace_id}, {"label", label}});
}

logging::Level parse_log_level(std::optional<std::string_view> text) {
  if (!text) return logging::Level::Info;
  // Both a missing level and an unrecognised name fall back to Info.
  return logging::level_from_name(*text).value_or(logging::Level::Info);
}

std::string log_file_name(std::string_view stem, std::string_view ext, std::int64_t seconds, std::int64_t pid) {
  // For example, stem quarn, ext log, 100 seconds and pid 7 give quarn+100+7.log.
  return fmt::format("{}+{}+{}.{}", stem, seconds, pid, ext);
}

// The retain newest matching files by modification time are kept and the rest are deleted,
// returning how many removals succeeded. A listing error stops the scan, and an unreadable time
// skips that file. init_tracing prunes before creating the new file, so retain N leaves N+1 files.
std::size_t prune_log_files(const std::filesystem::path& folder, std::string_view stem, std::string_view ext,
                            std::size_t retain) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> runs;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    if (!entry.is_regular_file(ec)) continue;
    if (!is_log_candidate(entry.path().filename().native(), stem, ext)) continue;
    auto when = entry.last_write_time(ec);
    if (ec) continue;
    runs.emplace_back(when, entry.path());
  }
  if (runs.size() <= retain) return 0;
  std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::size_t deleted = 0;
  for (std::size_t i = retain; i < runs.size(); ++i) {
    if (std::filesystem::remove(runs[i].second, ec)) ++deleted;
  }
  return deleted;
}

// Only the first call to claim log_path sets up the file, the writer, the subscriber and the exit
// flush. Every other call returns the path already claimed.
std::expected<std::string, std::error_code> init_tracing(const std::filesystem::path& path,
                                                         std::optional<std::string_view> level,
                                                         std::optional<std::size_t> retain_runs) {
  TracingState& state = tracing_state();
  {
    // A later call changes nothing, not even the folders.
    std::lock_guard lock(state.mutex);
    if (state.log_path) return text::to_valid_utf8(state.log_path->native());
  }
  std::filesystem::path folder = path.parent_path();
  // A bare file name has an empty parent, so the current directory is used.
  if (folder.empty()) folder = ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec);

  std::string stem = path.stem().native();
  if (stem.empty() || !text::is_valid_utf8(stem)) stem = "quarn";
  std::string ext = path.extension().native();
  // extension() includes the leading dot. For example, app.txt gives stem app and ext txt.
  if (!ext.empty()) ext.erase(0, 1);
  if (ext.empty()) ext = "log";
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  std::filesystem::path file = folder / log_file_name(stem, ext, seconds, ::getpid());

  {
    std::lock_guard lock(state.mutex);
    // This is checked again under the lock because another thread may have claimed the path during
    // the unlocked directory work above.
    if (state.log_path) return text::to_valid_utf8(state.log_path->native());
    state.log_path = file;
  }
  // The hook is installed once a path exists, so crash reports can be appended to the file.
  install_crash_hook();

  std::size_t retain = retain_runs.value_or(kDefaultRetainRuns);
  prune_log_files(folder, stem, ext, retain);

  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  FileWriter* writer;
  try {
    // If the worker thread cannot start, the process aborts through fatal_error.
    writer = new FileWriter(fd);
  } catch (const std::exception& e) {
    fatal_error(fmt::format("Failed to start the log writer thread: {}", e.what()));
  }
  {
    std::lock_guard lock(state.mutex);
    state.writer = writer;
  }
  // Only the call that claimed log_path reaches this line, so the exit flush is registered once.
  std::atexit(flush_at_exit);
  std::string shown = text::to_valid_utf8(file.native());
  // The sink captures the leaked writer's raw pointer. A failed install is reported only on
  // stderr, and the path is still returned.
  auto installed = logging::set_global_subscriber([writer](std::string_view line) { writer->push(line); },
                                                  logging::Filter::from_env(parse_log_level(level)));
  if (!installed) {
    write_all(2, fmt::format("Failed to set tracing subscriber: {}\n", installed.error()));
  } else {
    logging::info(kTarget,
                  fmt::format("QUARN tracing initialized: {} (pid={}, retain_runs={})", shown, ::getpid(), retain));
  }
  return shown;
}

void install_crash_hook() {
  bool expected = false;
  // The exchange lets only the first caller install the hook, and it keeps the earlier handler for
  // chaining.
  if (!g_hook_installed.compare_exchange_strong(expected, true)) return;
  g_previous_terminate = std::set_terminate(terminate_hook);
}

// The payload is rethrown to inspect its type. std::exception, std::string and non-null C strings
// give text, and anything else gives the fixed unknown-payload text.
std::string panic_message(std::exception_ptr payload) {
  if (!payload) return "Unknown panic payload";
  try {
    std::rethrow_exception(payload);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s != nullptr ? std::string(s) : "Unknown panic payload";
  } catch (...) {
    return "Unknown panic payload";
  }
}

std::string crash_report(std::string_view message, std::string_view location) {
  std::string body = fmt::format("Message: {}\nLocation: {}", message, location);
  return fmt::format("\n=== CRASH (this might NOT BE quarn related) {} ===\n{}\n=== CRASH END {} ===\n", kCrashTag,
                     body, kCrashTag);
}

void fatal_error(std::string_view message, std::source_location where) {
  std::string location = fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
  // With the hook installed, the full report goes to stderr and the log file. Otherwise a single
  // line goes to stderr. abort does not run the terminate handler.
  if (g_hook_installed.load()) {
    run_crash_report(message, location);
  } else {
    write_all(2, fmt::format("fatal error: {} at {}\n", message, location));
  }
  std::abort();
}

// The unit is chosen by magnitude. For example, 1500 ns gives 1.5µs and 999 ns gives 999ns.
std::string format_elapsed(std::chrono::steady_clock::duration d) {
  double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
  if (ns < 1e3) return fmt::format("{}ns", ns);
  if (ns < 1e6) return fmt::format("{}µs", ns / 1e3);
  if (ns < 1e9) return fmt::format("{}ms", ns / 1e6);
  return fmt::format("{}s", ns / 1e9);
}

}  // namespace quarn
