// Line formatting and the process-wide sink. Each event becomes one line
// written with a single write(2) so concurrent threads never interleave.
#include "platform/log/src/log.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace logging {

// Immutable once built and shared as const: each span holds its parent by shared_ptr, so an
// ancestor chain stays alive while any descendant or entered guard refers to it, even after the
// Span objects are gone.
struct Span::Data {
  std::string name;
  std::vector<Field> fields;
  std::shared_ptr<const Data> parent;
};

namespace {

// The span entered most recently on this thread, or null. Entered guards
// save and restore it, so this is a stack threaded through the guards.
thread_local std::shared_ptr<const Span::Data> current_span;

// Coarse gate read by the inline helpers before event() runs; set_global_subscriber lowers it to
// the filter's most verbose level so this gate never drops what a target's filter level admits.
std::atomic<Level> g_max_level{Level::Info};
// Set once by the global subscriber; leaked like the sink's mutex.
std::atomic<const Filter*> g_filter{nullptr};
// Flipped with exchange(), so of any number of set_global_subscriber calls only the first sees
// false and installs.
std::atomic<bool> g_subscriber_set{false};

std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// A directive covers a target equal to it or one that continues with "::": "quarn_search" covers
// "quarn_search::grep" but not "quarn_searchx".
bool covers(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

std::mutex& sink_mutex() {
  // Leaked on purpose: logging may happen during static destruction.
  static auto* m = new std::mutex;
  return *m;
}

// Owned pointer to the installed sink, read and replaced only under sink_mutex(); null means lines
// go to stderr.
Sink*& sink_slot() {
  static Sink* s = nullptr;
  return s;
}

// Loops because write may take fewer bytes than asked; an interrupted call is retried, and any
// other error drops the rest of the line silently.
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

// Fields are joined as name=value with single spaces and no quoting, so a value "a b" prints as
// path=a b.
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

// Parent links run from innermost to outermost, so they are collected first and printed reversed:
// outer then inner gives "run_post_scan{files=10}:git_status_for_paths: ".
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
  // 1609556645000006 splits into 1609556645 seconds and 6 microseconds, printed as ".000006";
  // gmtime_r gives UTC, hence the trailing Z.
  std::time_t secs = static_cast<std::time_t>(unix_micros / 1000000);
  int64_t micros = unix_micros % 1000000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets; the label carries its own
  // padding, so Info shows two spaces after the time.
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
    // This runs over the whole line, so breaks in targets, span names and field values are
    // flattened too, not just in the message.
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

// The parent is the creating thread's current span at construction, not the one current when the
// span is later entered.
Span::Span(std::string_view name, std::initializer_list<Field> fields) {
  auto d = std::make_shared<Data>();
  d->name = std::string(name);
  d->fields = fields;
  d->parent = current_span;
  data_ = std::move(d);
}

// Guards nest: each saves what was current and its destructor puts it back, so they must end in
// reverse order of entry, as block-scoped locals do.
Span::Entered::Entered(const Span& span) : previous_(current_span) { current_span = span.data_; }

Span::Entered::~Entered() { current_span = std::move(previous_); }

std::optional<Level> level_from_name(std::string_view name) {
  std::string lower(trim_ascii(name));
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn") return Level::Warn;
  if (lower == "error") return Level::Error;
  return std::nullopt;
}

// Directives are read left to right; a later bare level replaces an earlier one, so "error,warn"
// gives Warn, and an empty spec leaves just default_level.
Filter Filter::parse(std::string_view spec, Level default_level) {
  Filter filter(default_level);
  while (!spec.empty()) {
    std::size_t comma = spec.find(',');
    std::string_view directive = trim_ascii(spec.substr(0, comma));
    spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
    std::size_t eq = directive.find('=');
    // With '=' the level is read after it, otherwise the whole directive is the level; a level
    // that does not read skips the directive, as with "verbose" or "b=".
    std::optional<Level> level = level_from_name(eq == std::string_view::npos ? directive : directive.substr(eq + 1));
    if (!level) continue;
    if (eq == std::string_view::npos) {
      filter.default_ = *level;
      continue;
    }
    std::string target(trim_ascii(directive.substr(0, eq)));
    if (target.empty()) continue;
    // A repeated target keeps only its last level: "a=debug,a=error" gives Error.
    std::erase_if(filter.targets_, [&](const auto& t) { return t.first == target; });
    filter.targets_.emplace_back(std::move(target), *level);
  }
  // Longest first, so level_for's first match is the most specific cover; stable, so equal-length
  // targets keep their order.
  std::stable_sort(filter.targets_.begin(), filter.targets_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return filter;
}

Filter Filter::from_env(Level default_level) {
  const char* spec = std::getenv(std::string(kFilterEnvVar).c_str());
  return spec == nullptr ? Filter(default_level) : parse(spec, default_level);
}

Level Filter::level_for(std::string_view target) const {
  for (const auto& [prefix, level] : targets_) {
    if (covers(prefix, target)) return level;
  }
  return default_;
}

// Levels run from Trace lowest to Error highest, so min picks the most verbose: "warn,a::b=trace"
// gives Trace.
Level Filter::most_verbose() const {
  Level lowest = default_;
  for (const auto& t : targets_) lowest = std::min(lowest, t.second);
  return lowest;
}

void set_max_level(Level level) { g_max_level.store(level, std::memory_order_relaxed); }
Level max_level() { return g_max_level.load(std::memory_order_relaxed); }

// Takes the same mutex as event(), so a line being delivered finishes on the old sink before that
// sink is deleted.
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

// The gate is lowered before the filter is published, so events the filter admits are not cut
// earlier by max_level; the Filter copy is never freed.
std::expected<void, std::string> set_global_subscriber(Sink sink, Filter filter) {
  if (g_subscriber_set.exchange(true)) return std::unexpected(std::string("a global log subscriber is already installed"));
  set_max_level(filter.most_verbose());
  g_filter.store(new Filter(std::move(filter)), std::memory_order_release);
  set_sink(std::move(sink));
  return {};
}

// Both stages must pass: the global level, then, once a subscriber has installed a filter, the
// target's level from it.
bool enabled_for(Level level, std::string_view target) {
  if (!enabled(level)) return false;
  const Filter* filter = g_filter.load(std::memory_order_acquire);
  return filter == nullptr || level >= filter->level_for(target);
}

std::string format_line(int64_t unix_micros, Level level, std::string_view target,
                        std::string_view message, std::initializer_list<Field> fields) {
  return format_with_span(unix_micros, level, target, message, fields, current_span.get());
}

// Formatting happens before the lock and only delivery is serialised, which keeps lines from
// different threads whole. The mutex is held while the sink runs, so a sink must not emit events
// itself.
void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
  if (!enabled_for(level, target)) return;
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
