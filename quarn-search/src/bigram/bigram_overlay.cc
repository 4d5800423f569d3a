// The overlay's operations. Pair lists are short (at most 4761 codes), so
// containment is a linear search of each list.
#include "quarn-search/src/bigram/bigram_overlay.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "quarn-search/src/bigram/pair_codes.h"

namespace quarn {

// Each pair is kept once, in the order first met, so "abab" yields the codes ab and ba, and the
// second ab is dropped.
std::vector<std::uint16_t> extract_bigrams(std::string_view text) {
  std::vector<std::uint16_t> codes;
  // Text of fewer than two bytes has no pair, so the result is an empty list.
  if (text.size() < 2) return codes;
  auto seen = std::make_unique<PairCodeSet>();
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    std::uint8_t a = normalize_byte(static_cast<std::uint8_t>(text[i]));
    std::uint8_t b = normalize_byte(static_cast<std::uint8_t>(text[i + 1]));
    // A byte that normalizes to 0 forms no pair with either of its neighbours.
    if (a == 0 || b == 0) continue;
    std::uint16_t code = pair_code(a, b);
    if (seen->insert(code)) codes.push_back(code);
  }
  return codes;
}

BigramOverlay bigram_overlay_new(std::size_t base_file_count) {
  BigramOverlay overlay;
  // There is one tombstone bit for each base file, rounded up to whole words: 65 files need 2
  // words. File numbers at or above the base count have no bit.
  overlay.tombstones.assign((base_file_count + 63) / 64, 0);
  overlay.base_file_count = base_file_count;
  return overlay;
}

void overlay_mark_removed(BigramOverlay& overlay, std::size_t file) {
  // Only base files get a tombstone. Erasing from unread also means that a pending read finishing
  // later with its old ticket changes nothing.
  if (file < overlay.base_file_count) overlay.tombstones[file / 64] |= std::uint64_t{1} << (file % 64);
  overlay.modified.erase(file);
  overlay.unread.erase(file);
}

void overlay_update_file(BigramOverlay& overlay, std::size_t file, std::string_view content) {
  // The codes are overwritten and unread is left alone, so a file that is still unread keeps
  // matching every query.
  overlay.modified[file] = extract_bigrams(content);
}

std::uint64_t overlay_begin_read(BigramOverlay& overlay, std::size_t file) {
  // The counter is incremented first, so the first ticket is 1. Each begin replaces the file's
  // earlier ticket.
  const std::uint64_t ticket = ++overlay.next_ticket;
  overlay.unread[file] = ticket;
  return ticket;
}

void overlay_finish_read(BigramOverlay& overlay, std::size_t file, std::uint64_t ticket,
                         const std::optional<std::string>& content) {
  auto it = overlay.unread.find(file);
  // When the entry is gone, the file was removed or its read already finished. When the ticket
  // differs, a later read has begun. In both cases this content is stale.
  if (it == overlay.unread.end() || it->second != ticket) return;
  overlay.unread.erase(it);
  // With no content, only the unread entry is dropped, and modified keeps whatever it held before.
  if (content) overlay_update_file(overlay, file, *content);
}

std::vector<std::size_t> overlay_modified_files(const BigramOverlay& overlay) {
  std::vector<std::size_t> files;
  files.reserve(overlay.modified.size() + overlay.unread.size());
  for (const auto& [file, codes] : overlay.modified) files.push_back(file);
  for (const auto& [file, ticket] : overlay.unread)
    if (!overlay.modified.contains(file)) files.push_back(file);
  return files;
}

std::vector<std::size_t> overlay_files_with_pairs(const BigramOverlay& overlay, std::span<const std::uint16_t> codes) {
  std::vector<std::size_t> files;
  for (const auto& [file, held] : overlay.modified) {
    // Unread files are skipped here because the loop below adds every one of them, so listing them
    // here too would duplicate them.
    if (overlay.unread.contains(file)) continue;
    bool all = std::all_of(codes.begin(), codes.end(), [&held](std::uint16_t code) {
      // This is a linear search for each code. With no codes, all_of is true, so every read file
      // is kept.
      return std::find(held.begin(), held.end(), code) != held.end();
    });
    if (all) files.push_back(file);
  }
  for (const auto& [file, ticket] : overlay.unread) files.push_back(file);
  return files;
}

bool overlay_is_removed(const BigramOverlay& overlay, std::size_t file) {
  // This check also keeps the word index inside tombstones.
  if (file >= overlay.base_file_count) return false;
  return (overlay.tombstones[file / 64] >> (file % 64)) & 1;
}

std::string debug_form(const BigramOverlay& overlay) {
  return fmt::format(
      "BigramOverlay {{ modified: {} files, unread: {} files, tombstones: [{} words], base_file_count: {} }}",
      overlay.modified.size(), overlay.unread.size(), overlay.tombstones.size(), overlay.base_file_count);
}

}  // namespace quarn
