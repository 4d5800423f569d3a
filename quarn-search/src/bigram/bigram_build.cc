// Building the content index: workers record each file's pairs into shared
// column builders, then the columns worth keeping are copied in pair order.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/log/src/log.h"
#include "quarn-search/src/base/parallelism.h"
#include "quarn-search/src/bigram/bigram_filter.h"
#include "quarn-search/src/table/file_content.h"

namespace quarn {
namespace {

constexpr std::string_view kTarget = "quarn_search::bigram_filter";
constexpr std::size_t kChunkFiles = 256;
constexpr std::size_t kMinNormalizeBuffer = 4096;

enum class KeepRule { Adjacent, Skip };

// One kind of pair during a build. Workers claim a column for a pair code
// by compare-and-swap and set file bits by atomic OR. A column's words are
// allocated when the column is first written, not all up front.
class ColumnBuilder {
 public:
  ColumnBuilder(std::size_t file_count, std::uint32_t first_column)
      : lookup_(std::make_unique<std::atomic<std::uint16_t>[]>(kPairCodeCount)),
        next_column_(first_column),
        words_((file_count + 63) / 64),
        file_count_(file_count) {
    for (std::size_t p = 0; p < kPairCodeCount; ++p) lookup_[p].store(kNoColumn, std::memory_order_relaxed);
    for (auto& column : columns_) column.store(nullptr, std::memory_order_relaxed);
  }
  ~ColumnBuilder() {
    for (auto& column : columns_) delete[] column.load(std::memory_order_relaxed);
  }
  ColumnBuilder(const ColumnBuilder&) = delete;
  ColumnBuilder& operator=(const ColumnBuilder&) = delete;

  // Records the pair for the files whose bits are set in `bits`, which
  // stand for words first_word onwards.
  void record(std::uint16_t code, std::size_t first_word, std::span<const std::uint64_t> bits) {
    std::uint16_t column = claim(code);
    if (column == kNoColumn) return;
    std::atomic<std::uint64_t>* words = column_words(column);
    for (std::size_t i = 0; i < bits.size() && first_word + i < words_; ++i) {
      if (bits[i] != 0) words[first_word + i].fetch_or(bits[i], std::memory_order_relaxed);
    }
  }

  void count_indexed() { indexed_.fetch_add(1, std::memory_order_relaxed); }

  // Called once every worker has finished.
  BigramFilter compact(KeepRule rule) const {
    BigramFilter out;
    out.words = words_;
    out.file_count = file_count_;
    out.populated = indexed_.load(std::memory_order_relaxed);
    const std::uint64_t limit = std::min<std::uint64_t>(next_column_.load(std::memory_order_relaxed), kMaxColumns);
    const std::uint64_t n = out.populated;
    const std::uint64_t w = words_;
    for (std::size_t p = 0; p < kPairCodeCount; ++p) {
      std::uint16_t t = lookup_[p].load(std::memory_order_relaxed);
      if (t >= limit) continue;
      const std::atomic<std::uint64_t>* words = columns_[t].load(std::memory_order_relaxed);
      std::uint64_t c = 0;
      if (words != nullptr) {
        for (std::size_t i = 0; i < words_; ++i) c += std::popcount(words[i].load(std::memory_order_relaxed));
      }
      bool keep = rule == KeepRule::Adjacent ? (4 * c >= 8 * w && (n == 0 || 10 * c < 9 * n))
                                             : (n > 0 && 100 * c >= 12 * n && 10 * c < 9 * n);
      if (!keep) continue;
      out.lookup[p] = static_cast<std::uint16_t>(out.dense_count++);
      for (std::size_t i = 0; i < words_; ++i) out.dense_data.push_back(words[i].load(std::memory_order_relaxed));
    }
    return out;
  }

 private:
  // The pair's column, claiming the next free number for a new pair; a
  // number lost to another thread's claim stays unused.
  std::uint16_t claim(std::uint16_t code) {
    std::uint16_t existing = lookup_[code].load(std::memory_order_acquire);
    if (existing != kNoColumn) return existing;
    std::uint32_t next = next_column_.load(std::memory_order_relaxed);
    do {
      if (next >= kMaxColumns) return kNoColumn;
    } while (!next_column_.compare_exchange_weak(next, next + 1, std::memory_order_relaxed));
    std::uint16_t expected = kNoColumn;
    if (lookup_[code].compare_exchange_strong(expected, static_cast<std::uint16_t>(next), std::memory_order_acq_rel)) {
      return static_cast<std::uint16_t>(next);
    }
    return expected;
  }

  std::atomic<std::uint64_t>* column_words(std::uint16_t column) {
    std::atomic<std::uint64_t>* words = columns_[column].load(std::memory_order_acquire);
    if (words != nullptr) return words;
    auto* fresh = new std::atomic<std::uint64_t>[words_]();
    if (columns_[column].compare_exchange_strong(words, fresh, std::memory_order_acq_rel)) return fresh;
    delete[] fresh;
    return words;
  }

  std::unique_ptr<std::atomic<std::uint16_t>[]> lookup_;
  std::atomic<std::uint32_t> next_column_;
  std::atomic<std::size_t> indexed_{0};
  std::size_t words_;
  std::size_t file_count_;
  std::array<std::atomic<std::atomic<std::uint64_t>*>, kMaxColumns> columns_;
};

constexpr std::size_t kChunkWords = kChunkFiles / 64;
constexpr std::uint16_t kNoSlot = 0xFFFF;

// The pairs of one chunk of files with their file bits, gathered by one
// worker so that the shared columns see one OR per pair and word rather
// than one per pair and file.
class ChunkPairs {
 public:
  ChunkPairs() { slot_of_.fill(kNoSlot); }

  void add(std::uint16_t code, std::size_t file_in_chunk) {
    std::uint16_t slot = slot_of_[code];
    if (slot == kNoSlot) {
      slot = static_cast<std::uint16_t>(codes_.size());
      slot_of_[code] = slot;
      codes_.push_back(code);
      bits_.push_back({});
    }
    bits_[slot][file_in_chunk / 64] |= std::uint64_t{1} << (file_in_chunk % 64);
  }

  void flush(ColumnBuilder& builder, std::size_t chunk) {
    for (std::size_t i = 0; i < codes_.size(); ++i) {
      builder.record(codes_[i], chunk * kChunkWords, bits_[i]);
      slot_of_[codes_[i]] = kNoSlot;
    }
    codes_.clear();
    bits_.clear();
  }

  // Forgets what a failed build left behind.
  void clear() {
    for (std::uint16_t code : codes_) slot_of_[code] = kNoSlot;
    codes_.clear();
    bits_.clear();
  }

 private:
  std::array<std::uint16_t, kPairCodeCount> slot_of_;
  std::vector<std::uint16_t> codes_;
  std::vector<std::array<std::uint64_t, kChunkWords>> bits_;
};

// Pairs seen in one file, one bit per code, set without a test per byte.
struct FilePairs {
  std::array<std::uint64_t, kPairCodeCount / 64> adjacent{};
  std::array<std::uint64_t, kPairCodeCount / 64> skip{};
};

// Buffers of one worker thread, kept from file to file and build to build.
struct WorkerBuffers {
  std::vector<char> read;
  std::vector<std::uint8_t> normalized;
  FilePairs seen;
  ChunkPairs adjacent;
  ChunkPairs skip;
};

WorkerBuffers& worker_buffers() {
  thread_local std::unique_ptr<WorkerBuffers> buffers = std::make_unique<WorkerBuffers>();
  return *buffers;
}

struct Builders {
  Builders(std::size_t file_count, std::uint32_t first_column)
      : adjacent(file_count, first_column), skip(file_count, first_column) {}
  ColumnBuilder adjacent;
  ColumnBuilder skip;
  std::mutex truncated_mutex;  // guards truncated
  std::vector<std::size_t> truncated;
};

// n ≥ 2. A code equal to the one before is not marked again: runs of one
// byte (indentation) would otherwise chain every write on the last.
void mark_pairs(FilePairs& seen, const std::uint8_t* s, std::size_t n) {
  auto mark = [](std::array<std::uint64_t, kPairCodeCount / 64>& set, std::uint16_t code) {
    set[code >> 6] |= std::uint64_t{1} << (code & 63);
  };
  std::uint16_t last_adjacent = 0xFFFF;  // no pair of bytes up to 126 has this code
  std::uint16_t last_skip = 0xFFFF;
  for (std::size_t i = 0; i + 2 < n; ++i) {
    std::uint16_t adjacent = pair_code(s[i], s[i + 1]);
    std::uint16_t skip = pair_code(s[i], s[i + 2]);
    if (adjacent != last_adjacent) mark(seen.adjacent, adjacent);
    if (skip != last_skip) mark(seen.skip, skip);
    last_adjacent = adjacent;
    last_skip = skip;
  }
  mark(seen.adjacent, pair_code(s[n - 2], s[n - 1]));
}

constexpr std::array<std::uint8_t, 256> kNormalized = [] {
  std::array<std::uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = normalize_byte(static_cast<std::uint8_t>(b));
  return table;
}();

// Moves the file's pairs into the chunk and clears the file's set. Codes
// with a dropped (zero) byte were marked too and are passed over here.
void take_pairs(std::array<std::uint64_t, kPairCodeCount / 64>& seen, ChunkPairs& chunk, std::size_t file_in_chunk) {
  for (std::size_t w = 0; w < seen.size(); ++w) {
    for (std::uint64_t bits = seen[w]; bits != 0; bits &= bits - 1) {
      auto code = static_cast<std::uint16_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
      if ((code >> 8) != 0 && (code & 0xFF) != 0) chunk.add(code, file_in_chunk);
    }
    seen[w] = 0;
  }
}

void index_file(FileItem& item, std::size_t file, std::string_view base, const ChunkStore& arena, Builders& builders,
                WorkerBuffers& b) {
  if (item.has_flag(file_flags::kBinary)) return;
  const std::uint64_t size = item.size.load(std::memory_order_relaxed);
  if (size == 0) return;

  if (b.read.size() < kIndexReadLimit) b.read.resize(kIndexReadLimit);
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(size, kIndexReadLimit));
  const std::size_t n = read_file_content(item, arena, base, std::span<char>(b.read.data(), limit));
  if (n == 0) return;

  if (std::memchr(b.read.data(), 0, n) != nullptr) {
    item.set_flag(file_flags::kBinary);
  } else {
    item.clear_flag(file_flags::kBinary);
  }
  if (n == 1) return;

  // Sized by what was read: the file may be far larger than the read limit.
  if (b.normalized.size() < n) b.normalized.resize(std::max(kMinNormalizeBuffer, std::bit_ceil(n)));
  for (std::size_t i = 0; i < n; ++i) b.normalized[i] = kNormalized[static_cast<std::uint8_t>(b.read[i])];
  mark_pairs(b.seen, b.normalized.data(), n);
  take_pairs(b.seen.adjacent, b.adjacent, file % kChunkFiles);
  take_pairs(b.seen.skip, b.skip, file % kChunkFiles);
  builders.adjacent.count_indexed();
  builders.skip.count_indexed();

  // The search reads past the cut, where any pair may follow.
  if (n == kIndexReadLimit && size > kIndexReadLimit) {
    std::lock_guard lock(builders.truncated_mutex);
    builders.truncated.push_back(file);
  }
}

void set_in_every_column(BigramFilter& filter, std::size_t file) {
  for (std::size_t c = 0; c < filter.dense_count; ++c) {
    filter.dense_data[c * filter.words + file / 64] |= std::uint64_t{1} << (file % 64);
  }
}

}  // namespace

BigramFilter build_bigram_index(std::span<FileItem> files, std::string_view base, const ChunkStore& arena,
                                std::uint32_t first_column) {
  logging::Span span("Building Bigram Index");
  auto entered = span.enter();
  const std::size_t n = files.size();
  auto builders = std::make_unique<Builders>(n, first_column);
  const std::size_t chunks = (n + kChunkFiles - 1) / kChunkFiles;
  // Chunks are taken one at a time, so a few large files do not hold up a
  // whole share of the list.
  std::atomic<std::size_t> next_chunk{0};
  ThreadPool& pool = background_pool();
  bool ok = pool.parallel_for(0, pool.thread_count() + 1, [&](std::size_t) {
    WorkerBuffers& b = worker_buffers();
    b.adjacent.clear();
    b.skip.clear();
    b.seen = FilePairs{};
    for (std::size_t chunk = next_chunk.fetch_add(1); chunk < chunks; chunk = next_chunk.fetch_add(1)) {
      std::size_t end = std::min(n, (chunk + 1) * kChunkFiles);
      for (std::size_t f = chunk * kChunkFiles; f < end; ++f) index_file(files[f], f, base, arena, *builders, b);
      b.adjacent.flush(builders->adjacent, chunk);
      b.skip.flush(builders->skip, chunk);
    }
  });
  if (!ok) {
    // Columns with files missing would drop matches; an index without
    // columns narrows nothing.
    logging::error(kTarget, "bigram index build failed, no pairs kept");
    BigramFilter empty;
    empty.words = (n + 63) / 64;
    empty.file_count = n;
    empty.skip_index = std::make_unique<BigramFilter>();
    empty.skip_index->words = empty.words;
    empty.skip_index->file_count = n;
    return empty;
  }

  BigramFilter filter = builders->adjacent.compact(KeepRule::Adjacent);
  filter.skip_index = std::make_unique<BigramFilter>(builders->skip.compact(KeepRule::Skip));
  for (std::size_t file : builders->truncated) {
    set_in_every_column(filter, file);
    set_in_every_column(*filter.skip_index, file);
  }
  return filter;
}

}  // namespace quarn
