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
  explicit ColumnBuilder(std::size_t file_count)
      : lookup_(std::make_unique<std::atomic<std::uint16_t>[]>(kPairCodeCount)),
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

  void record(std::uint16_t code, std::size_t file) {
    std::uint16_t column = claim(code);
    if (column == kNoColumn) return;
    std::atomic<std::uint64_t>* words = column_words(column);
    words[file / 64].fetch_or(std::uint64_t{1} << (file % 64), std::memory_order_relaxed);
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
  std::atomic<std::uint32_t> next_column_{0};
  std::atomic<std::size_t> indexed_{0};
  std::size_t words_;
  std::size_t file_count_;
  std::array<std::atomic<std::atomic<std::uint64_t>*>, kMaxColumns> columns_;
};

// Buffers of one worker thread, kept from file to file and build to build.
struct WorkerBuffers {
  std::vector<char> read;
  std::vector<std::uint8_t> normalized;
  PairCodeSet adjacent_seen;
  PairCodeSet skip_seen;
  std::vector<std::uint16_t> adjacent_codes;
  std::vector<std::uint16_t> skip_codes;
};

WorkerBuffers& worker_buffers() {
  thread_local std::unique_ptr<WorkerBuffers> buffers = std::make_unique<WorkerBuffers>();
  return *buffers;
}

struct Builders {
  explicit Builders(std::size_t file_count) : adjacent(file_count), skip(file_count) {}
  ColumnBuilder adjacent;
  ColumnBuilder skip;
  std::mutex truncated_mutex;  // guards truncated
  std::vector<std::size_t> truncated;
};

// The distinct pairs of one file's normalised bytes, in order of first
// occurrence; the seen-sets are left clear for the next file.
void gather_pairs(WorkerBuffers& b, std::size_t n) {
  const std::uint8_t* s = b.normalized.data();
  b.adjacent_codes.clear();
  b.skip_codes.clear();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (s[i] == 0) continue;
    if (s[i + 1] != 0) {
      std::uint16_t code = pair_code(s[i], s[i + 1]);
      if (b.adjacent_seen.insert(code)) b.adjacent_codes.push_back(code);
    }
    if (i + 2 < n && s[i + 2] != 0) {
      std::uint16_t code = pair_code(s[i], s[i + 2]);
      if (b.skip_seen.insert(code)) b.skip_codes.push_back(code);
    }
  }
  for (std::uint16_t code : b.adjacent_codes) b.adjacent_seen.erase(code);
  for (std::uint16_t code : b.skip_codes) b.skip_seen.erase(code);
}

void index_file(FileItem& item, std::size_t file, std::string_view base, const ChunkStore& arena, Builders& builders) {
  if (item.has_flag(file_flags::kBinary)) return;
  const std::uint64_t size = item.size.load(std::memory_order_relaxed);
  if (size == 0) return;

  WorkerBuffers& b = worker_buffers();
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
  for (std::size_t i = 0; i < n; ++i) b.normalized[i] = normalize_byte(static_cast<std::uint8_t>(b.read[i]));
  gather_pairs(b, n);
  for (std::uint16_t code : b.adjacent_codes) builders.adjacent.record(code, file);
  for (std::uint16_t code : b.skip_codes) builders.skip.record(code, file);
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

BigramFilter build_bigram_index(std::span<FileItem> files, std::string_view base, const ChunkStore& arena) {
  logging::Span span("Building Bigram Index");
  auto entered = span.enter();
  const std::size_t n = files.size();
  auto builders = std::make_unique<Builders>(n);
  const std::size_t chunks = (n + kChunkFiles - 1) / kChunkFiles;
  bool ok = background_pool().parallel_for(0, chunks, [&](std::size_t chunk) {
    std::size_t end = std::min(n, (chunk + 1) * kChunkFiles);
    for (std::size_t f = chunk * kChunkFiles; f < end; ++f) index_file(files[f], f, base, arena, *builders);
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
