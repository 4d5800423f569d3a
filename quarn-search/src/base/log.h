// The engine's trace identifiers and root span, and an optional log set-up
// for hosts that want the engine's log in a file with a crash hook.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/log/src/log.h"

namespace quarn {

// t XOR (pid * 0x9E3779B97F4A7C15) XOR (n << 32), wrapping.
std::uint64_t trace_id_value(std::uint64_t unix_nanos, std::uint64_t pid, std::uint64_t counter);
// 16 lowercase hex digits; each call takes the next counter value.
std::string new_trace_id();

// A duration as the logs show it, like its debug form: "850µs", "12.5ms", "1.204s".
std::string format_elapsed(std::chrono::steady_clock::duration d);

// The root span "quarn.trace" with fields trace_id and label; none when
// INFO events are filtered out.
std::optional<logging::Span> trace_span(std::string_view trace_id, std::string_view label);

// Trimmed, lower-cased "trace".."error"; anything else (or none) is Info.
logging::Level parse_log_level(std::optional<std::string_view> text);

inline constexpr std::size_t kDefaultRetainRuns = 20;

// "{stem}+{seconds}+{pid}.{ext}".
std::string log_file_name(std::string_view stem, std::string_view ext, std::int64_t seconds, std::int64_t pid);

// Deletes the oldest files named "{stem}+...{.ext}" in folder beyond the
// newest `retain`. Other files and failures to delete are left alone.
// Returns how many were deleted.
std::size_t prune_log_files(const std::filesystem::path& folder, std::string_view stem, std::string_view ext,
                            std::size_t retain);

// Sends the engine's log to a new file beside `path` (stem, seconds, pid),
// keeping `retain_runs` earlier files, and installs the crash hook. Only the
// first call acts; later calls return the first call's path.
std::expected<std::string, std::error_code> init_tracing(const std::filesystem::path& path,
                                                         std::optional<std::string_view> level = std::nullopt,
                                                         std::optional<std::size_t> retain_runs = std::nullopt);

// Once per process: reports uncaught exceptions (std::terminate) to stderr
// and to the log file, then calls the previous handler.
void install_crash_hook();

// The text of a fatal error's payload, or "Unknown panic payload".
std::string panic_message(std::exception_ptr payload);
// The banner-wrapped report that the crash hook writes.
std::string crash_report(std::string_view message, std::string_view location);

// Ends the process: runs the crash hook's report when it is installed,
// otherwise writes the message to stderr, then aborts.
[[noreturn]] void fatal_error(std::string_view message,
                              std::source_location where = std::source_location::current());

}  // namespace quarn
