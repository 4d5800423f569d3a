// What changed since the content index was built: removed files and the
// pairs of files whose content changed. The index itself never changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarn {

struct BigramOverlay {
  // File number -> the distinct pair codes of its new content.
  std::unordered_map<std::size_t, std::vector<std::uint16_t>> modified;
  // Files changed whose new content is still being read, by the ticket of
  // that read: they may hold anything, so they match every query.
  std::unordered_map<std::size_t, std::uint64_t> unread;
  std::uint64_t next_ticket = 0;
  // Bit f: file number f was removed. ⌈base_file_count / 64⌉ words.
  std::vector<std::uint64_t> tombstones;
  std::size_t base_file_count = 0;
};

// The distinct pair codes of the text in order of first occurrence: pairs
// of bytes in 32 to 126, folded to ASCII lower case.
std::vector<std::uint16_t> extract_bigrams(std::string_view text);

BigramOverlay bigram_overlay_new(std::size_t base_file_count);

// Tombstones the file when it is below base_file_count and forgets its
// changed content.
void overlay_mark_removed(BigramOverlay& overlay, std::size_t file);
// Records the file's new content, replacing what was recorded before.
void overlay_update_file(BigramOverlay& overlay, std::size_t file, std::string_view content);
// Marks the file as changed with its content not read yet; the ticket
// names this read among later ones of the same file.
std::uint64_t overlay_begin_read(BigramOverlay& overlay, std::size_t file);
// Ends the read of that ticket: records the content when there is some.
// A read overtaken by a later one or by a removal changes nothing; a
// failed read leaves the file as it was before the read began.
void overlay_finish_read(BigramOverlay& overlay, std::size_t file, std::uint64_t ticket,
                         const std::optional<std::string>& content);
// The changed files, unread ones included, in no particular order.
std::vector<std::size_t> overlay_modified_files(const BigramOverlay& overlay);
// The changed files whose content holds every code, and the unread ones;
// all of them for no code.
std::vector<std::size_t> overlay_files_with_pairs(const BigramOverlay& overlay, std::span<const std::uint16_t> codes);

bool overlay_is_removed(const BigramOverlay& overlay, std::size_t file);

// The modified entries by count, the tombstone words and the base count.
std::string debug_form(const BigramOverlay& overlay);

// The overlay as the file table shares it. Its lock is taken after the
// picker's lock, never before, and held only for one update or one search.
class SharedBigramOverlay {
 public:
  explicit SharedBigramOverlay(BigramOverlay overlay) : overlay_(std::move(overlay)) {}

  class ReadGuard {
   public:
    explicit ReadGuard(const SharedBigramOverlay& owner) : lock_(owner.mutex_), overlay_(owner.overlay_) {}
    const BigramOverlay& operator*() const { return overlay_; }
    const BigramOverlay* operator->() const { return &overlay_; }

   private:
    std::shared_lock<std::shared_mutex> lock_;
    const BigramOverlay& overlay_;
  };

  class WriteGuard {
   public:
    explicit WriteGuard(SharedBigramOverlay& owner) : lock_(owner.mutex_), overlay_(owner.overlay_) {}
    BigramOverlay& operator*() const { return overlay_; }
    BigramOverlay* operator->() const { return &overlay_; }

   private:
    std::unique_lock<std::shared_mutex> lock_;
    BigramOverlay& overlay_;
  };

  ReadGuard read() const { return ReadGuard(*this); }
  WriteGuard write() { return WriteGuard(*this); }

 private:
  mutable std::shared_mutex mutex_;  // guards overlay_
  BigramOverlay overlay_;
};

}  // namespace quarn
