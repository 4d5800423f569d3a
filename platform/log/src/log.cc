// Line formatting and the process-wide sink. Each event becomes one line
// written with a single write(2) so concurrent threads never interleave.
#include "platform/log/src/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>

namespace logging {

struct Span::Data {
  std::string name;
  std::vector<Field> fields;
  std::shared_ptr<const Data> parent;
};

namespace {

// The span entered most recently on this thread, or null. Entered guards
// save and restore it, so this is a stack threaded through the guards.
thread_local std::shared_ptr<const Span::Data> current_span;

std::atomic<Level> g_max_level{Level::Info};

std::mutex& sink_mutex() {
  // Leaked on purpose: logging may happen during static destruction.
  static auto* m = new std::mutex;
  return *m;
}

Sink*& sink_slot() {
  static Sink* s = nullptr;
  return s;
}

void write_stderr(std::string_view line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(2, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void append_fields(std::string& out, const std::vector<Field>& fields) {
  bool first = true;
  for (const auto& f : fields) {
    if (!first) out += ' ';
    first = false;
    out += f.name;
    out += '=';
    out += f.value;
  }
}

void append_spans(std::string& out, const Span::Data* span) {
  if (span == nullptr) return;
  std::vector<const Span::Data*> chain;
  for (const Span::Data* s = span; s != nullptr; s = s->parent.get()) chain.push_back(s);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out += (*it)->name;
    if (!(*it)->fields.empty()) {
      out += '{';
      append_fields(out, (*it)->fields);
      out += '}';
    }
    out += ':';
  }
  out += ' ';
}

std::string format_with_span(int64_t unix_micros, Level level, std::string_view target,
                             std::string_view message, std::initializer_list<Field> fields,
                             const Span::Data* span) {
  std::time_t secs = static_cast<std::time_t>(unix_micros / 1000000);
  int64_t micros = unix_micros % 1000000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {} ", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros,
                                level_label(level));
  append_spans(out, span);
  out += target;
  out += ": ";
  out += message;
  if (fields.size() > 0) {
    out += ' ';
    append_fields(out, std::vector<Field>(fields));
  }
  // One event is one line: embedded line breaks would split it.
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  out += '\n';
  return out;
}

}  // namespace

std::string_view level_label(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
  }
  return "?????";
}

Span::Span(std::string_view name, std::initializer_list<Field> fields) {
  auto d = std::make_shared<Data>();
  d->name = std::string(name);
  d->fields = fields;
  d->parent = current_span;
  data_ = std::move(d);
}

Span::Entered::Entered(const Span& span) : previous_(current_span) { current_span = span.data_; }

Span::Entered::~Entered() { current_span = std::move(previous_); }

void set_max_level(Level level) { g_max_level.store(level, std::memory_order_relaxed); }
Level max_level() { return g_max_level.load(std::memory_order_relaxed); }

void set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex());
  delete sink_slot();
  sink_slot() = new Sink(std::move(sink));
}

void reset_sink() {
  std::lock_guard lock(sink_mutex());
  delete sink_slot();
  sink_slot() = nullptr;
}

std::string format_line(int64_t unix_micros, Level level, std::string_view target,
                        std::string_view message, std::initializer_list<Field> fields) {
  return format_with_span(unix_micros, level, target, message, fields, current_span.get());
}

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
  if (!enabled(level)) return;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  std::string line = format_line(micros, level, target, message, fields);
  std::lock_guard lock(sink_mutex());
  if (Sink* s = sink_slot()) {
    (*s)(line);
  } else {
    write_stderr(line);
  }
}

}  // namespace logging
