// The data file's layout as LMDB 0.9 writes it: two meta pages, then
// branch, leaf and overflow pages addressed by number. Every read here is
// a bounded pread into a buffer of our own.
#include "quarn-search/src/dbs/lmdb_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace quarn {
namespace {

constexpr std::uint32_t kMagic = 0xBEEFC0DE;
constexpr std::uint32_t kDataVersion = 1;
constexpr std::size_t kPageHeader = 16;  // pgno, pad, flags, lower, upper
constexpr std::size_t kNodeHeader = 8;   // size lo, size hi, flags, key size
constexpr std::size_t kMetaOffset = kPageHeader;
constexpr std::size_t kDbRecord = 48;
constexpr std::uint64_t kNoPage = ~std::uint64_t{0};
constexpr unsigned kMaxDepth = 32;  // LMDB's cursor stack

constexpr std::uint16_t kBranch = 0x01, kLeaf = 0x02, kOverflow = 0x04, kMetaPage = 0x08;
constexpr std::uint16_t kBigData = 0x01, kSubData = 0x02, kDupData = 0x04;

template <class T>
T load(const std::string& buf, std::size_t at) {
  T v;
  std::memcpy(&v, buf.data() + at, sizeof v);
  return v;
}

struct Tree {
  std::uint16_t depth = 0;
  std::uint64_t root = kNoPage;
};

Tree tree_at(const std::string& buf, std::size_t at) { return Tree{load<std::uint16_t>(buf, at + 6), load<std::uint64_t>(buf, at + 40)}; }

struct Meta {
  std::uint32_t psize = 0;
  Tree free_db;
  Tree main_db;
  std::uint64_t last_pg = 0;
  std::uint64_t txnid = 0;
};

class Checker {
 public:
  Checker(int fd, const Meta& meta) : fd_(fd), meta_(meta), seen_(meta.last_pg + 1, false) {}

  std::optional<std::string> run() {
    if (auto bad = walk(meta_.free_db, Kind::FreeList)) return "free list: " + *bad;
    if (auto bad = walk(meta_.main_db, Kind::Main)) return "main database: " + *bad;
    return std::nullopt;
  }

 private:
  enum class Kind { FreeList, Main, Named };

  bool in_file(std::uint64_t pgno, std::uint64_t count = 1) const {
    return pgno >= 2 && count >= 1 && pgno <= meta_.last_pg && count - 1 <= meta_.last_pg - pgno;
  }

  std::optional<std::string> read(std::uint64_t pgno, std::size_t pages, std::string& buf) const {
    buf.resize(pages * meta_.psize);
    std::size_t filled = 0;
    const auto offset = static_cast<off_t>(pgno * meta_.psize);
    while (filled < buf.size()) {
      ssize_t n = ::pread(fd_, buf.data() + filled, buf.size() - filled, offset + static_cast<off_t>(filled));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fmt::format("page {} cannot be read", pgno);
      filled += static_cast<std::size_t>(n);
    }
    return std::nullopt;
  }

  // Marks pages as reached; a page reached twice is a loop or a shared page.
  bool claim(std::uint64_t pgno, std::uint64_t count) {
    for (std::uint64_t p = pgno; p < pgno + count; ++p) {
      if (seen_[p]) return false;
      seen_[p] = true;
    }
    return true;
  }

  std::optional<std::string> walk(const Tree& tree, Kind kind) {
    if (tree.root == kNoPage) return std::nullopt;
    if (tree.depth == 0 || tree.depth > kMaxDepth) return fmt::format("depth {}", tree.depth);
    return page(tree.root, tree.depth, kind);
  }

  std::optional<std::string> page(std::uint64_t pgno, unsigned depth, Kind kind) {
    if (!in_file(pgno)) return fmt::format("page {} outside the file", pgno);
    if (!claim(pgno, 1)) return fmt::format("page {} reached twice", pgno);
    std::string buf;
    if (auto bad = read(pgno, 1, buf)) return bad;
    const auto number = load<std::uint64_t>(buf, 0);
    const auto flags = load<std::uint16_t>(buf, 10);
    const auto lower = load<std::uint16_t>(buf, 12);
    const auto upper = load<std::uint16_t>(buf, 14);
    if (number != pgno) return fmt::format("page {} holds number {}", pgno, number);
    const bool branch = flags == kBranch;
    if (!branch && flags != kLeaf) return fmt::format("page {} has flags {:#x}", pgno, flags);
    if (branch != (depth > 1)) return fmt::format("page {} at the wrong depth", pgno);
    if (lower < kPageHeader || lower > upper || upper > meta_.psize || (lower - kPageHeader) % 2 != 0)
      return fmt::format("page {} has bounds {}..{}", pgno, lower, upper);
    const std::size_t keys = (lower - kPageHeader) / 2;
    for (std::size_t i = 0; i < keys; ++i) {
      const auto at = load<std::uint16_t>(buf, kPageHeader + 2 * i);
      if (at < upper || at + kNodeHeader > meta_.psize) return fmt::format("page {} node {} outside it", pgno, i);
      if (auto bad = node(buf, at, depth, kind)) return fmt::format("page {} node {}: {}", pgno, i, *bad);
    }
    return std::nullopt;
  }

  std::optional<std::string> node(const std::string& buf, std::size_t at, unsigned depth, Kind kind) {
    const std::uint64_t lo = load<std::uint16_t>(buf, at);
    const std::uint64_t hi = load<std::uint16_t>(buf, at + 2);
    const std::uint16_t flags = load<std::uint16_t>(buf, at + 4);
    const std::size_t key_end = at + kNodeHeader + load<std::uint16_t>(buf, at + 6);
    if (key_end > meta_.psize) return "key outside the page";
    if (depth > 1) return page(lo | (hi << 16) | (std::uint64_t{flags} << 32), depth - 1, kind);

    const std::uint64_t size = lo | (hi << 16);
    if (flags & ~(kBigData | kSubData)) return fmt::format("flags {:#x}", flags);
    std::string value;
    if (flags & kBigData) {
      if (key_end + 8 > meta_.psize) return "overflow number outside the page";
      if (auto bad = overflow(load<std::uint64_t>(buf, key_end), size, value)) return bad;
    } else {
      if (key_end + size > meta_.psize) return "value outside the page";
      value.assign(buf, key_end, size);
    }
    if (flags & kSubData) {
      if (kind != Kind::Main || (flags & kBigData) || size != kDbRecord) return "misplaced database record";
      if (load<std::uint16_t>(value, 4) & kDupData) return "duplicate-key database";
      return walk(tree_at(value, 0), Kind::Named);
    }
    if (kind == Kind::FreeList) return free_pages(value);
    return std::nullopt;
  }

  std::optional<std::string> overflow(std::uint64_t pgno, std::uint64_t size, std::string& value) {
    const std::uint64_t pages = (kPageHeader - 1 + size) / meta_.psize + 1;
    if (!in_file(pgno, pages)) return fmt::format("overflow pages {}+{} outside the file", pgno, pages);
    if (!claim(pgno, pages)) return fmt::format("overflow page {} reached twice", pgno);
    if (auto bad = read(pgno, pages, value)) return bad;
    if (load<std::uint64_t>(value, 0) != pgno || load<std::uint16_t>(value, 10) != kOverflow ||
        load<std::uint32_t>(value, 12) != pages)
      return fmt::format("overflow page {} has a wrong header", pgno);
    value = value.substr(kPageHeader, size);
    return std::nullopt;
  }

  // A free-list value: a count, then that many page numbers.
  std::optional<std::string> free_pages(const std::string& value) const {
    if (value.size() < 8) return "short page list";
    const auto count = load<std::uint64_t>(value, 0);
    if (count > (value.size() - 8) / 8) return "page list longer than its value";
    for (std::uint64_t i = 1; i <= count; ++i) {
      if (!in_file(load<std::uint64_t>(value, 8 * i))) return "free page outside the file";
    }
    return std::nullopt;
  }

  int fd_;
  Meta meta_;
  std::vector<bool> seen_;
};

std::optional<Meta> read_meta(int fd, std::size_t offset) {
  std::string buf(kMetaOffset + 136, '\0');
  if (::pread(fd, buf.data(), buf.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(buf.size()))
    return std::nullopt;
  if ((load<std::uint16_t>(buf, 10) & kMetaPage) == 0) return std::nullopt;
  if (load<std::uint32_t>(buf, kMetaOffset) != kMagic || load<std::uint32_t>(buf, kMetaOffset + 4) != kDataVersion)
    return std::nullopt;
  Meta meta;
  meta.psize = load<std::uint32_t>(buf, kMetaOffset + 24);
  meta.free_db = tree_at(buf, kMetaOffset + 24);
  meta.main_db = tree_at(buf, kMetaOffset + 24 + kDbRecord);
  meta.last_pg = load<std::uint64_t>(buf, kMetaOffset + 120);
  meta.txnid = load<std::uint64_t>(buf, kMetaOffset + 128);
  return meta;
}

bool valid_page_size(std::uint32_t psize) { return psize >= 512 && psize <= 65536 && (psize & (psize - 1)) == 0; }

}  // namespace

std::optional<std::string> find_store_damage(int fd, std::optional<std::uint64_t> txnid) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "the data file cannot be read";
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0) return std::nullopt;  // a new store
  std::optional<Meta> first = read_meta(fd, 0);
  if (!first || !valid_page_size(first->psize)) return "the first meta page is not an LMDB meta page";
  std::optional<Meta> second = read_meta(fd, first->psize);
  if (!second || second->psize != first->psize) return "the second meta page is not an LMDB meta page";
  const Meta* meta = first->txnid >= second->txnid ? &*first : &*second;
  if (txnid) {
    meta = first->txnid == *txnid ? &*first : second->txnid == *txnid ? &*second : nullptr;
    if (meta == nullptr) return fmt::format("no meta page of transaction {}", *txnid);
  }
  if (meta->last_pg < 1 || meta->last_pg >= size / meta->psize)
    return fmt::format("the file holds {} bytes, its meta page names page {} of {} bytes", size, meta->last_pg,
                       meta->psize);
  return Checker(fd, *meta).run();
}

}  // namespace quarn
