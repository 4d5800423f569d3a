// Structured logging: levels, targets, fields and spans, one line per event
// on stderr (or an injected sink). Nothing here ever touches stdout.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace logging {

enum class Level : uint8_t { Trace, Debug, Info, Warn, Error };

// "TRACE", "DEBUG", " INFO", " WARN", "ERROR": padded to one width so that
// columns line up.
std::string_view level_label(Level level);

struct Field {
  std::string name;
  std::string value;

  template <class T>
  Field(std::string_view n, const T& v) : name(n), value(fmt::format("{}", v)) {}
};

// A named span with fields. Events emitted while a span is entered on a
// thread carry the span and its parents. A span can be entered from any
// thread; its parent is whatever span was current where it was created.
class Span {
 public:
  struct Data;

  Span(std::string_view name, std::initializer_list<Field> fields = {});

  class Entered {
   public:
    explicit Entered(const Span& span);
    ~Entered();
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

   private:
    std::shared_ptr<const Data> previous_;
  };

  // RAII: the span is current on this thread until the guard is destroyed.
  [[nodiscard]] Entered enter() const { return Entered(*this); }

 private:
  std::shared_ptr<const Data> data_;
  friend class Entered;
};

// "trace", "debug", "info", "warn" or "error", trimmed of ASCII white space
// and in any case; none for anything else.
std::optional<Level> level_from_name(std::string_view name);

// Events below this level are discarded. The server runs at Info.
void set_max_level(Level level);
Level max_level();
inline bool enabled(Level level) { return level >= max_level(); }

// The variable that filters a host's log when it installs a global
// subscriber: directives separated by commas, each a level ("debug") or a
// target and a level ("quarn_search::grep=trace"). A target directive
// covers its target and the targets below it ("quarn_search" covers
// "quarn_search::grep"); the longest one that covers an event wins, and a
// bare level stands for every other target.
inline constexpr std::string_view kFilterEnvVar = "TAVRO_LOG";

class Filter {
 public:
  explicit Filter(Level level = Level::Info) : default_(level) {}
  // Directives that do not read as one of the forms above are ignored.
  static Filter parse(std::string_view spec, Level default_level);
  // parse() of kFilterEnvVar; just the default when it is unset.
  static Filter from_env(Level default_level);

  Level level_for(std::string_view target) const;
  // The lowest level any target lets through.
  Level most_verbose() const;

 private:
  Level default_;
  std::vector<std::pair<std::string, Level>> targets_;  // longest first
};

// Where finished lines go; the default writes each line to fd 2 with one
// write call. Tests install a capture.
using Sink = std::function<void(std::string_view line)>;
void set_sink(Sink sink);
void reset_sink();

// Makes `sink` the process's global subscriber, filtered by `filter`. Only
// the first call installs; a later one changes nothing and says why.
std::expected<void, std::string> set_global_subscriber(Sink sink, Filter filter);
// Whether an event of this level and target reaches the sink.
bool enabled_for(Level level, std::string_view target);

// Formats and emits one event: "<time> <LEVEL> <spans>: <target>: <message> k=v".
void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  if (enabled(Level::Trace)) event(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  if (enabled(Level::Debug)) event(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  if (enabled(Level::Info)) event(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  if (enabled(Level::Warn)) event(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  if (enabled(Level::Error)) event(Level::Error, target, message, fields);
}

// Formats a line without emitting it; the timestamp is given in
// microseconds since the UNIX epoch. Exposed for tests.
std::string format_line(int64_t unix_micros, Level level, std::string_view target,
                        std::string_view message, std::initializer_list<Field> fields);

}  // namespace logging
