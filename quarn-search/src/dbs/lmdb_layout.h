// The data file's layout as LMDB 0.9 writes it, for the store checker: two
// meta pages, then branch, leaf and overflow pages addressed by number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quarn::lmdb_layout {

inline constexpr std::uint32_t kMagic = 0xBEEFC0DE;
inline constexpr std::uint32_t kDataVersion = 1;

// Page header: number (8), pad (2), flags (2), lower (2), upper (2); an
// overflow page keeps its page count (4) where lower and upper would be.
inline constexpr std::size_t kPageHeader = 16;
inline constexpr std::size_t kFlagsAt = 10, kLowerAt = 12, kUpperAt = 14, kOverflowPagesAt = 12;
inline constexpr std::uint16_t kBranch = 0x01, kLeaf = 0x02, kOverflow = 0x04, kMetaPage = 0x08;

// Node header: data size (or child page) low and high halves, flags (or
// the child page's top bits), key size; then the key, then the data.
inline constexpr std::size_t kNodeHeader = 8;
inline constexpr std::uint16_t kBigData = 0x01, kSubData = 0x02, kDupData = 0x04;
inline constexpr std::size_t kMaxKeySize = 511;

// A database record, in the meta page and as the value of a named database:
// pad (4; the page size for the free list), flags (2), depth (2), branch,
// leaf and overflow page counts, entries and root (8 each).
inline constexpr std::size_t kDbRecord = 48;
inline constexpr std::uint16_t kIntegerKey = 0x08;  // the free list's keys
inline constexpr std::uint64_t kNoPage = ~std::uint64_t{0};

// Meta page body after the page header: magic (4), version (4), address
// (8), map size (8), the free list's and the main database's records, the
// last page used and the transaction id.
inline constexpr std::size_t kMetaFreeDb = 24, kMetaMainDb = 72, kMetaLastPage = 120, kMetaTxnid = 128;
inline constexpr std::size_t kMetaBody = 136;

inline constexpr unsigned kMaxDepth = 32;  // LMDB's cursor stack
inline constexpr std::uint32_t kMinPageSize = 512, kMaxPageSize = 32768;

template <class T>
T load(std::string_view buf, std::size_t at) {
  T v;
  std::memcpy(&v, buf.data() + at, sizeof v);
  return v;
}

struct DbRecord {
  std::uint16_t flags = 0;
  std::uint16_t depth = 0;
  std::uint64_t branch_pages = 0, leaf_pages = 0, overflow_pages = 0, entries = 0;
  std::uint64_t root = kNoPage;
};

inline DbRecord db_record_at(std::string_view buf, std::size_t at) {
  return DbRecord{load<std::uint16_t>(buf, at + 4),  load<std::uint16_t>(buf, at + 6),  load<std::uint64_t>(buf, at + 8),
                  load<std::uint64_t>(buf, at + 16), load<std::uint64_t>(buf, at + 24), load<std::uint64_t>(buf, at + 32),
                  load<std::uint64_t>(buf, at + 40)};
}

// The largest node LMDB keeps on a leaf page; larger data goes to overflow
// pages.
inline std::size_t max_inline_node(std::uint32_t psize) { return (((psize - kPageHeader) / 2) & ~std::size_t{1}) - 2; }

// Pages an overflow run needs for `size` bytes of data.
inline std::uint64_t overflow_pages_for(std::uint64_t size, std::uint32_t psize) {
  return (kPageHeader - 1 + size) / psize + 1;
}

}  // namespace quarn::lmdb_layout
