// The walk over every page a meta's trees reach, with the rules LMDB asserts
// on or trusts; each page is read once with pread into a buffer of our own.
#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "quarn-search/src/dbs/lmdb_walk.h"

namespace quarn::lmdb_layout {
namespace {

// The free list is keyed by transaction id and compared as an integer; every
// other database of the stores compares its keys as bytes.
enum class Kind { FreeList, Main, Named };

// A page's keys lie in [lo, hi), taken from the separators above it; none
// is open.
struct Bounds {
  // Both bounds are views into the parent page's buffer, which stays alive in its own page() frame
  // until the child's walk returns.
  std::optional<std::string_view> lo, hi;
};

// Tallies for one tree, compared with its record; tree() starts a fresh one, so a named database's
// pages and entries are counted in its own tree rather than the main one.
struct Counts {
  std::uint64_t branch = 0, leaf = 0, overflow = 0, entries = 0;
  bool operator==(const Counts&) const = default;
};

// One node as parsed: `at` is its offset in the page, `extent` the bytes it takes (rounded to
// even), and `key` a view into the page buffer.
struct Node {
  std::size_t at = 0, extent = 0;
  std::uint16_t flags = 0;
  std::string_view key;
  std::uint64_t size = 0;   // a leaf's data size
  std::uint64_t child = 0;  // a branch's page
};

// Free-list keys are compared as 8-byte integers; node() has already required 8 bytes for each
// compared key. Comparing bytes instead would, on a little-endian host, put id 256 before id 1,
// since its first byte is 0.
int compare_keys(Kind kind, std::string_view a, std::string_view b) {
  if (kind != Kind::FreeList) return a.compare(b);
  const auto x = load<std::uint64_t>(a, 0), y = load<std::uint64_t>(b, 0);
  return x < y ? -1 : x > y ? 1 : 0;
}

class Walker {
 public:
  // There is one flag per page from 0 to last_pg. Pages 0 and 1 are the metas and are never
  // claimed, because in_file() rejects them.
  Walker(const DataFile& file, const Meta& meta) : file_(file), meta_(meta), seen_(meta.last_pg + 1, false) {}

  // The free list is walked first, since only it fills free_pages_. The free pages are checked
  // only after every tree has claimed its pages, so a free page that is also a tree page is
  // caught, as is a page listed by two records.
  std::optional<std::string> run() {
    if (auto bad = tree(meta_.free_db, Kind::FreeList)) return "free list: " + *bad;
    if (auto bad = tree(meta_.main_db, Kind::Main)) return "main database: " + *bad;
    for (std::uint64_t pgno : free_pages_) {
      if (seen_[pgno]) return fmt::format("free list: page {} is in use or listed twice", pgno);
      seen_[pgno] = true;
    }
    return std::nullopt;
  }

 private:
  // The last test is written as a subtraction so that pgno + count cannot wrap. Example with
  // last_pg 10 and pgno 9: count 2 gives 1 <= 1 and passes; count 3 gives 2 > 1 and fails.
  bool in_file(std::uint64_t pgno, std::uint64_t count = 1) const {
    return pgno >= 2 && count >= 1 && pgno <= meta_.last_pg && count - 1 <= meta_.last_pg - pgno;
  }

  // Marks pages as reached; a page reached twice is a loop or a shared page.
  bool claim(std::uint64_t pgno, std::uint64_t count) {
    // Callers pass in_file() first, so every p indexes inside seen_. A failure leaves the earlier
    // pages marked, but the walk stops there.
    for (std::uint64_t p = pgno; p < pgno + count; ++p) {
      if (seen_[p]) return false;
      seen_[p] = true;
    }
    return true;
  }

  std::optional<std::string> tree(const DbRecord& db, Kind kind) {
    const Counts recorded{db.branch_pages, db.leaf_pages, db.overflow_pages, db.entries};
    // An empty tree must also have depth 0 and zero pages and entries.
    if (db.root == kNoPage) {
      if (db.depth != 0 || recorded != Counts{}) return "an empty tree with a depth or pages";
      return std::nullopt;
    }
    // Capping the depth at LMDB's cursor stack also bounds this walk's recursion.
    if (db.depth == 0 || db.depth > kMaxDepth) return fmt::format("depth {}", db.depth);
    Counts counted;
    // The root's keys are unbounded on both sides.
    if (auto bad = page(db.root, db.depth, kind, Bounds{}, counted)) return bad;
    if (counted != recorded)
      return fmt::format("its record counts {}/{}/{} pages and {} entries, its tree {}/{}/{} and {}", db.branch_pages,
                         db.leaf_pages, db.overflow_pages, db.entries, counted.branch, counted.leaf, counted.overflow,
                         counted.entries);
    return std::nullopt;
  }

  std::optional<std::string> page(std::uint64_t pgno, unsigned depth, Kind kind, const Bounds& bounds,
                                  Counts& counts) {
    if (!in_file(pgno)) return fmt::format("page {} outside the file", pgno);
    if (!claim(pgno, 1)) return fmt::format("page {} reached twice", pgno);
    std::string buf;
    // The whole page is read into our own buffer; read_at() turns a short read from a cut file
    // into an error.
    if (auto bad = read_at(file_, pgno * meta_.psize, meta_.psize, buf)) return bad;
    if (auto bad = page_header(buf, pgno, depth)) return fmt::format("page {} {}", pgno, *bad);
    // Whether a page is a branch comes from the depth its record names; page_header() checks that
    // the flags agree.
    const bool branch = depth > 1;
    ++(branch ? counts.branch : counts.leaf);

    std::vector<Node> nodes;
    // page_header() has already checked that lower is even past the header, so this count is
    // exact.
    const std::size_t keys = (load<std::uint16_t>(buf, kLowerAt) - kPageHeader) / 2;
    for (std::size_t i = 0; i < keys; ++i) {
      nodes.emplace_back();
      if (auto bad = node(buf, i, branch, kind, nodes.back())) return fmt::format("page {} node {}: {}", pgno, i, *bad);
    }
    // The tiling needs every node's extent, so it runs only after all nodes have parsed.
    if (auto bad = tiling(nodes, load<std::uint16_t>(buf, kUpperAt))) return fmt::format("page {} {}", pgno, *bad);
    if (auto bad = key_order(nodes, branch, kind, bounds)) return fmt::format("page {} {}", pgno, *bad);

    for (std::size_t i = 0; i < nodes.size(); ++i) {
      std::optional<std::string> bad;
      if (branch) {
        // Child i holds keys from separator i up to separator i+1. The first child inherits the
        // parent's lower bound, because a branch's first key is not a real one. Example: parent
        // range [a, z) with separators (-, g, p) gives children [a, g), [g, p) and [p, z).
        const Bounds below{i == 0 ? bounds.lo : nodes[i].key, i + 1 < nodes.size() ? nodes[i + 1].key : bounds.hi};
        bad = page(nodes[i].child, depth - 1, kind, below, counts);
      } else {
        // Each leaf node is one entry, including one that holds a named database's record; that
        // database's own entries go to its own tree.
        ++counts.entries;
        bad = leaf_value(buf, nodes[i], kind, counts);
        if (bad) bad = fmt::format("page {} node {}: {}", pgno, i, *bad);
      }
      if (bad) return bad;
    }
    return std::nullopt;
  }

  // A branch page above the leaves, a leaf at depth 1, each with at least
  // the keys LMDB keeps on it.
  std::optional<std::string> page_header(std::string_view buf, std::uint64_t pgno, unsigned depth) const {
    const auto number = load<std::uint64_t>(buf, 0);
    const auto flags = load<std::uint16_t>(buf, kFlagsAt);
    const auto lower = load<std::uint16_t>(buf, kLowerAt);
    const auto upper = load<std::uint16_t>(buf, kUpperAt);
    if (number != pgno) return fmt::format("holds number {}", number);
    if (flags != kBranch && flags != kLeaf) return fmt::format("has flags {:#x}", flags);
    const bool branch = depth > 1;
    if ((flags == kBranch) != branch) return fmt::format("is a {} at depth {}", branch ? "leaf" : "branch", depth);
    // The pointer array must end no later than the node area begins, and the node area must lie
    // within the page.
    if (lower < kPageHeader || lower > upper || upper > meta_.psize || (lower - kPageHeader) % 2 != 0)
      return fmt::format("has bounds {}..{}", lower, upper);
    const std::size_t keys = (lower - kPageHeader) / 2;
    if (keys < (branch ? 2u : 1u)) return fmt::format("holds {} keys", keys);
    return std::nullopt;
  }

  std::optional<std::string> node(std::string_view buf, std::size_t i, bool branch, Kind kind, Node& out) const {
    // The node pointers start right after the header, 2 bytes each, and sit below `upper` because
    // lower <= upper.
    const std::size_t at = load<std::uint16_t>(buf, kPageHeader + 2 * i);
    const std::size_t upper = load<std::uint16_t>(buf, kUpperAt);
    // LMDB places nodes at even offsets inside the node area, and the 8-byte header must fit in
    // the page.
    if (at < upper || at % 2 != 0 || at + kNodeHeader > meta_.psize) return fmt::format("offset {} outside the nodes", at);
    const std::uint64_t lo = load<std::uint16_t>(buf, at), hi = load<std::uint16_t>(buf, at + 2);
    out.at = at;
    out.flags = load<std::uint16_t>(buf, at + 4);
    const std::size_t ksize = load<std::uint16_t>(buf, at + 6);
    if (at + kNodeHeader + ksize > meta_.psize) return "key outside the page";
    out.key = buf.substr(at + kNodeHeader, ksize);
    // A branch's first key is never compared; every other key is a real one.
    if (!branch || i > 0) {
      if (ksize == 0 || ksize > kMaxKeySize || (kind == Kind::FreeList && ksize != 8))
        return fmt::format("key of {} bytes", ksize);
    }
    if (branch) {
      // The child's page number is 48 bits: lo, then hi shifted 16, then the flags field shifted
      // 32. Example: lo 5, hi 1 and flags 0 give 65541.
      out.child = lo | (hi << 16) | (std::uint64_t{out.flags} << 32);
      out.extent = kNodeHeader + ksize;
    } else {
      out.size = lo | (hi << 16);
      const bool big = out.flags & kBigData;
      // A big value keeps only its 8-byte first overflow page inline. With psize 4096,
      // max_inline_node gives ((4080 / 2) & ~1) - 2 = 2038, so header, key and inline data must
      // fit in 2038 bytes.
      out.extent = kNodeHeader + ksize + (big ? 8 : out.size);
      if (!big && out.extent > max_inline_node(meta_.psize)) return fmt::format("an inline value of {} bytes", out.size);
    }
    out.extent += out.extent % 2;
    if (at + out.extent > meta_.psize) return "data outside the page";
    return std::nullopt;
  }

  // LMDB packs the nodes from `upper` to the end of the page, no gaps and
  // no overlaps; its inserts and deletes move them on that promise.
  std::optional<std::string> tiling(std::vector<Node> nodes, std::size_t upper) const {
    // `nodes` is taken by value, so this sort does not disturb the pointer order that key_order()
    // needs.
    std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) { return a.at < b.at; });
    std::size_t end = upper;
    for (const Node& n : nodes) {
      // Example: with upper 4000 and psize 4096, nodes of extent 40 at 4000 and 56 at 4040 end
      // exactly at 4096.
      if (n.at != end) return fmt::format("has a node at {} where {} was due", n.at, end);
      end = n.at + n.extent;
    }
    if (end != meta_.psize) return fmt::format("nodes end at {}", end);
    return std::nullopt;
  }

  std::optional<std::string> key_order(const std::vector<Node>& nodes, bool branch, Kind kind,
                                       const Bounds& bounds) const {
    const std::size_t first = branch ? 1 : 0;
    std::optional<std::string_view> previous = bounds.lo;
    for (std::size_t i = first; i < nodes.size(); ++i) {
      const std::string_view key = nodes[i].key;
      // Keys rise strictly; the first may equal the lower bound.
      const int order = previous ? compare_keys(kind, key, *previous) : 1;
      // A parent's separator may equal the smallest key below it, so only the first key may tie
      // with the lower bound.
      if (i == first ? order < 0 : order <= 0) return fmt::format("key {} out of order", i);
      if (bounds.hi && compare_keys(kind, key, *bounds.hi) >= 0) return fmt::format("key {} past its range", i);
      previous = key;
    }
    return std::nullopt;
  }

  std::optional<std::string> leaf_value(std::string_view buf, const Node& n, Kind kind, Counts& counts) {
    // Only the big-data and sub-database flags may appear; duplicate-key data is rejected here.
    if (n.flags & ~(kBigData | kSubData)) return fmt::format("flags {:#x}", n.flags);
    const bool sub = n.flags & kSubData;
    // A database record is valid only in the main database, stored inline, and exactly one record
    // long.
    if (sub && (kind != Kind::Main || (n.flags & kBigData) || n.size != kDbRecord)) return "misplaced database record";
    const std::size_t data_at = n.at + kNodeHeader + n.key.size();
    std::string value;
    if (n.flags & kBigData) {
      // Only free-list values are read in full from their overflow run; for other databases, only
      // the run's header and extent are checked.
      if (auto bad = overflow(load<std::uint64_t>(buf, data_at), n.size, kind == Kind::FreeList, value, counts))
        return bad;
    } else {
      value.assign(buf.substr(data_at, n.size));
    }
    // `value` is exactly kDbRecord bytes here, as checked above.
    if (sub) return named_db(value);
    if (kind == Kind::FreeList) return free_record(n.key, value);
    return std::nullopt;
  }

  // A run may hold more pages than its data needs: LMDB rewrites a smaller
  // value in place within a transaction. Freeing the value frees them all.
  std::optional<std::string> overflow(std::uint64_t pgno, std::uint64_t size, bool want_value, std::string& value,
                                      Counts& counts) {
    if (!in_file(pgno)) return fmt::format("overflow page {} outside the file", pgno);
    std::string head;
    if (auto bad = read_at(file_, pgno * meta_.psize, kPageHeader, head)) return bad;
    // Example: with psize 4096, a 5000-byte value needs (15 + 5000) / 4096 + 1 = 2 pages.
    const std::uint64_t pages = load<std::uint32_t>(head, kOverflowPagesAt);
    if (load<std::uint64_t>(head, 0) != pgno || load<std::uint16_t>(head, kFlagsAt) != kOverflow ||
        pages < overflow_pages_for(size, meta_.psize))
      return fmt::format("overflow page {} has a wrong header", pgno);
    // The whole run must lie in the file before claim(), which keeps claim() inside seen_.
    if (!in_file(pgno, pages)) return fmt::format("overflow pages {}+{} outside the file", pgno, pages);
    if (!claim(pgno, pages)) return fmt::format("overflow page {} reached twice", pgno);
    counts.overflow += pages;
    if (!want_value) return std::nullopt;
    // The data starts after the first page's header and runs on through the following pages of the
    // run.
    return read_at(file_, pgno * meta_.psize + kPageHeader, size, value);
  }

  std::optional<std::string> named_db(std::string_view value) {
    const DbRecord db = db_record_at(value, 0);
    // The duplicate-key case is tested first so that it gets its own message before the general
    // flags test.
    if (db.flags & kDupData) return "a duplicate-key named database";
    if (db.flags != 0) return fmt::format("a named database with flags {:#x}", db.flags);
    // The named tree gets its own counts but shares seen_, so a page shared with any other tree is
    // still caught.
    if (auto bad = tree(db, Kind::Named)) return "named database: " + *bad;
    return std::nullopt;
  }

  // A free-list record: the id of the transaction that freed the pages (one
  // that has committed), then a count and the pages in descending order.
  std::optional<std::string> free_record(std::string_view key, std::string_view value) {
    const auto txnid = load<std::uint64_t>(key, 0);
    // The freeing transaction must be nonzero and no newer than the meta's.
    if (txnid == 0 || txnid > meta_.txnid) return fmt::format("record of transaction {}", txnid);
    if (value.size() < 8) return "short page list";
    const auto count = load<std::uint64_t>(value, 0);
    // At most (size - 8) / 8 page numbers fit after the count. Example: a 40-byte value holds at
    // most 4.
    if (count > (value.size() - 8) / 8) return "page list longer than its value";
    // Starting at kNoPage makes the first page compare freely. Strictly descending order catches a
    // duplicate within one record; run() catches a duplicate across records.
    std::uint64_t previous = kNoPage;
    for (std::uint64_t i = 1; i <= count; ++i) {
      const auto pgno = load<std::uint64_t>(value, 8 * i);
      if (!in_file(pgno)) return fmt::format("free page {} outside the file", pgno);
      if (pgno >= previous) return "free pages out of order";
      previous = pgno;
      free_pages_.push_back(pgno);
    }
    return std::nullopt;
  }

  // The walker holds the caller's DataFile by reference, so the file must outlive the walk.
  const DataFile& file_;
  Meta meta_;
  std::vector<bool> seen_;
  std::vector<std::uint64_t> free_pages_;
};

}  // namespace

// A fresh Walker per call means seen_ and free_pages_ never carry over between walks.
std::optional<std::string> walk_trees(const DataFile& file, const Meta& meta) { return Walker(file, meta).run(); }

}  // namespace quarn::lmdb_layout
