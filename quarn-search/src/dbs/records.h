// The records the usage stores keep and their fixed binary values: counts
// and lengths as 8 bytes, every integer little-endian, so any build reads them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-search/src/base/error.h"

namespace quarn {

// The file last chosen for a query in a project.
struct QueryMatchEntry {
  std::filesystem::path file_path;  // valid UTF-8 to be stored
  std::uint32_t open_count = 0;     // times in a row this file was chosen
  std::uint64_t last_opened = 0;    // seconds since the UNIX epoch

  bool operator==(const QueryMatchEntry&) const = default;
};

// One query of a history.
struct HistoryEntry {
  std::string query;
  std::uint64_t timestamp = 0;  // seconds since the UNIX epoch

  bool operator==(const HistoryEntry&) const = default;
};

// Access times of one file, oldest first.
using AccessTimes = std::vector<std::uint64_t>;
// A query history, oldest first.
using History = std::vector<HistoryEntry>;

// Every key is the raw 32-byte BLAKE3 digest of some text.
using StoreKey = std::array<std::uint8_t, 32>;

enum class DecodeError : std::uint8_t { EndOfInput, InvalidUtf8 };

std::string_view decode_error_message(DecodeError error);
// The decode failure as the source of a DbRead.
ErrorSource decode_error_source(DecodeError error);

inline constexpr std::string_view kInvalidUtf8PathMessage = "path contains invalid UTF-8 characters";

// The decoders reserve at most this much ahead of the elements that have
// actually arrived, so a corrupt count cannot exhaust memory.
inline constexpr std::size_t kMaxDecodeReserveBytes = std::size_t{1} << 20;

std::string encode_access_times(std::span<const std::uint64_t> times);
std::expected<AccessTimes, DecodeError> decode_access_times(std::string_view bytes);

// Fails with kInvalidUtf8PathMessage when file_path is not valid UTF-8.
std::expected<std::string, std::string> encode_query_match_entry(const QueryMatchEntry& entry);
std::expected<QueryMatchEntry, DecodeError> decode_query_match_entry(std::string_view bytes);

std::string encode_history(std::span<const HistoryEntry> history);
std::expected<History, DecodeError> decode_history(std::string_view bytes);

// BLAKE3-256 of the text: the frecency key of an absolute path, and the key
// of a project's two histories.
StoreKey text_key(std::string_view text);

// Lower-case hexadecimal of a key, for log fields.
std::string key_hex(const StoreKey& key);

}  // namespace quarn
