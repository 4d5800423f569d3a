// The store checker rule by rule: real stores made through the engine, each
// damaged in one field the way a flipped bit or a cut leaves it, and the
// reason the checker gives, so that each rule is shown to hold on its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "quarn-search/tests/dbs/crafted_store.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
namespace layout = lmdb_layout;
using dbs_test::ManualClock;
using dbs_test::StoreFile;

using dbs_test::Kind;

// One pristine store of each kind, made once; each case works on a copy.
class CheckRules : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new testsupport::TempDir;
    ManualClock clock;
    ASSERT_TRUE(dbs_test::make_frecency_store(root_->path() / "frecency", clock, 400));
    ASSERT_TRUE(dbs_test::make_query_store(root_->path() / "query", clock));
  }
  static void TearDownTestSuite() { delete root_; }

  static fs::path pristine(Kind kind) { return root_->path() / (kind == Kind::Frecency ? "frecency" : "query"); }

  // A copy of the pristine store's files in a folder of its own.
  fs::path copy(Kind kind) {
    const fs::path dir = dir_.path() / std::to_string(copies_++);
    fs::create_directories(dir);
    fs::copy_file(pristine(kind) / "data.mdb", dir / "data.mdb");
    return dir;
  }

  testsupport::TempDir dir_;
  int copies_ = 0;
  static testsupport::TempDir* root_;
};
testsupport::TempDir* CheckRules::root_ = nullptr;

// The first inline free-list record of the newer meta holding at least
// `count` pages: the offset of its value (a count, then the pages).
std::optional<std::size_t> free_record(const StoreFile& f, std::size_t count) {
  const std::uint64_t root = f.root(f.free_db());
  if (root == layout::kNoPage || f.get<std::uint16_t>(f.page(root) + layout::kFlagsAt) != layout::kLeaf)
    return std::nullopt;
  for (std::size_t i = 0; i < f.keys(root); ++i) {
    const std::size_t node = f.node(root, i);
    if ((f.get<std::uint16_t>(node + 4) & layout::kBigData) == 0 && f.get<std::uint64_t>(f.data_of(node)) >= count)
      return f.data_of(node);
  }
  return std::nullopt;
}

// The record of named database i (in name order) in the query store's
// main leaf.
std::size_t named_record(const StoreFile& f, std::size_t i = 0) {
  const std::uint64_t leaf = f.root(f.main_db());
  return f.data_of(f.node(leaf, i));
}

// Writes the key of the node at `from` over the key of the node at `to`;
// false when the two differ in size.
bool copy_key(StoreFile& f, std::size_t from, std::size_t to) {
  if (f.key_size(from) != f.key_size(to)) return false;
  f.bytes.replace(to + layout::kNodeHeader, f.key_size(to), f.bytes, from + layout::kNodeHeader, f.key_size(from));
  return true;
}

struct Case {
  const char* name;
  Kind kind;
  // Damages the file; false when the store lacks what the case needs.
  std::function<bool(StoreFile&)> damage;
  const char* reason;
};

bool root_is_branch(const StoreFile& f) {
  return f.get<std::uint16_t>(f.page(f.root(f.main_db())) + layout::kFlagsAt) == layout::kBranch;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"root branch with one key", Kind::Frecency,
       [](StoreFile& f) {
         if (!root_is_branch(f)) return false;
         f.set<std::uint16_t>(f.lower(f.root(f.main_db())), 18);
         return true;
       },
       "holds 1 keys"},
      {"root branch with no key", Kind::Frecency,
       [](StoreFile& f) {
         if (!root_is_branch(f)) return false;
         f.set<std::uint16_t>(f.lower(f.root(f.main_db())), 16);
         return true;
       },
       "holds 0 keys"},
      {"a page reached twice", Kind::Frecency,
       [](StoreFile& f) {
         const std::uint64_t root = f.root(f.main_db());
         if (!root_is_branch(f)) return false;
         f.set_child(root, 1, f.child(root, 0));
         return true;
       },
       "reached twice"},
      {"depth raised in both metas", Kind::Frecency,
       [](StoreFile& f) {
         for (int m : {0, 1}) {
           const std::size_t at = StoreFile::depth_of(f.meta(m) + layout::kMetaMainDb);
           f.set<std::uint16_t>(at, f.get<std::uint16_t>(at) + 1);
         }
         return true;
       },
       "is a leaf at depth 2"},
      {"last page one past the file", Kind::Frecency,
       [](StoreFile& f) {
         f.set<std::uint64_t>(f.last_pg(), f.pages());
         return true;
       },
       "its meta page names page"},
      {"page size not a power of two", Kind::Frecency,
       [](StoreFile& f) {
         f.set<std::uint32_t>(f.meta(0) + layout::kMetaFreeDb, 6144);
         return true;
       },
       "page size 6144 is not a power of two"},
      {"a page of another number", Kind::Frecency,
       [](StoreFile& f) {
         const std::uint64_t leaf = f.leftmost_leaf(f.main_db());
         f.set<std::uint64_t>(f.page(leaf), leaf + 1);
         return true;
       },
       "holds number"},
      {"a leaf page with a stray flag", Kind::Frecency,
       [](StoreFile& f) {
         f.set<std::uint16_t>(f.page(f.leftmost_leaf(f.main_db())) + layout::kFlagsAt, layout::kLeaf | 0x10);
         return true;
       },
       "has flags 0x12"},
      {"a node before the nodes", Kind::Frecency,
       [](StoreFile& f) {
         const std::uint64_t leaf = f.leftmost_leaf(f.main_db());
         f.set<std::uint16_t>(f.node_ptr(leaf, 0), f.get<std::uint16_t>(f.upper(leaf)) - 2);
         return true;
       },
       "outside the nodes"},
      {"a gap before the nodes", Kind::Frecency,
       [](StoreFile& f) {
         const std::uint64_t leaf = f.leftmost_leaf(f.main_db());
         f.set<std::uint16_t>(f.upper(leaf), f.get<std::uint16_t>(f.upper(leaf)) - 2);
         return true;
       },
       "was due"},
      {"keys out of order", Kind::Frecency,
       [](StoreFile& f) {
         const std::uint64_t leaf = f.leftmost_leaf(f.main_db());
         const auto a = f.get<std::uint16_t>(f.node_ptr(leaf, 0)), b = f.get<std::uint16_t>(f.node_ptr(leaf, 1));
         f.set<std::uint16_t>(f.node_ptr(leaf, 0), b);
         f.set<std::uint16_t>(f.node_ptr(leaf, 1), a);
         return true;
       },
       "key 1 out of order"},
      {"a key past its range", Kind::Frecency,
       [](StoreFile& f) {
         if (!root_is_branch(f)) return false;
         const std::uint64_t leaf = f.leftmost_leaf(f.main_db());
         const std::size_t last = f.node(leaf, f.keys(leaf) - 1);
         for (std::size_t i = 0; i < f.key_size(last); ++i) f.bytes[last + layout::kNodeHeader + i] = '\xFF';
         return true;
       },
       "past its range"},
      {"a value too large to be kept on its leaf", Kind::Frecency,
       [](StoreFile& f) {
         // The leftmost leaf rebuilt around its first key alone, with an
         // inline value larger than LMDB keeps on a page.
         const std::uint64_t leaf = f.leftmost_leaf(f.main_db());
         const std::size_t first = f.node(leaf, 0);
         const std::string key = f.bytes.substr(first + layout::kNodeHeader, f.key_size(first));
         const std::size_t value = layout::max_inline_node(f.psize()) + 2 - layout::kNodeHeader - key.size();
         const std::size_t at = f.psize() - (layout::kNodeHeader + key.size() + value);
         f.set<std::uint16_t>(f.lower(leaf), layout::kPageHeader + 2);
         f.set<std::uint16_t>(f.upper(leaf), static_cast<std::uint16_t>(at));
         f.set<std::uint16_t>(f.node_ptr(leaf, 0), static_cast<std::uint16_t>(at));
         const std::size_t node = f.page(leaf) + at;
         f.set<std::uint16_t>(node, static_cast<std::uint16_t>(value));
         f.set<std::uint16_t>(node + 2, 0);
         f.set<std::uint16_t>(node + 4, 0);
         f.set<std::uint16_t>(node + 6, static_cast<std::uint16_t>(key.size()));
         f.bytes.replace(node + layout::kNodeHeader, key.size(), key);
         return true;
       },
       "an inline value of"},
      {"a value marked as a database record", Kind::Frecency,
       [](StoreFile& f) {
         const std::size_t node = f.node(f.leftmost_leaf(f.main_db()), 0);
         f.set<std::uint16_t>(node + 4, f.get<std::uint16_t>(node + 4) | layout::kSubData);
         return true;
       },
       "misplaced database record"},
      {"entries miscounted", Kind::Frecency,
       [](StoreFile& f) {
         const std::size_t at = f.main_db() + 32;
         f.set<std::uint64_t>(at, f.get<std::uint64_t>(at) + 1);
         return true;
       },
       "its record counts"},
      {"an empty tree with a depth", Kind::Frecency,
       [](StoreFile& f) {
         f.set<std::uint64_t>(StoreFile::root_of(f.main_db()), layout::kNoPage);
         return true;
       },
       "an empty tree with a depth or pages"},
      {"the main database with flags", Kind::Frecency,
       [](StoreFile& f) {
         f.set<std::uint16_t>(StoreFile::flags_of(f.main_db()), MDB_DUPSORT);
         return true;
       },
       "the main database has flags 0x4"},
      {"the free list without integer keys", Kind::Frecency,
       [](StoreFile& f) {
         f.set<std::uint16_t>(StoreFile::flags_of(f.free_db()), 0);
         return true;
       },
       "the free list has flags 0x0"},
      {"free pages out of order", Kind::Frecency,
       [](StoreFile& f) {
         auto value = free_record(f, 2);
         if (!value) return false;
         const auto a = f.get<std::uint64_t>(*value + 8), b = f.get<std::uint64_t>(*value + 16);
         f.set<std::uint64_t>(*value + 8, b);
         f.set<std::uint64_t>(*value + 16, a);
         return true;
       },
       "free pages out of order"},
      {"a free page in use", Kind::Frecency,
       [](StoreFile& f) {
         auto value = free_record(f, 1);
         const std::uint64_t leaf = f.leftmost_leaf(f.main_db());
         if (!value) return false;
         const auto count = f.get<std::uint64_t>(*value);
         // The smallest slot, so that the pages stay in descending order.
         if (count > 1 && f.get<std::uint64_t>(*value + 8 * (count - 1)) <= leaf) return false;
         f.set<std::uint64_t>(*value + 8 * count, leaf);
         return true;
       },
       "is in use or listed twice"},
      {"a free page naming meta page 1", Kind::Frecency,
       [](StoreFile& f) {
         auto value = free_record(f, 1);
         if (!value) return false;
         // The smallest slot, so that the pages stay in descending order.
         f.set<std::uint64_t>(*value + 8 * f.get<std::uint64_t>(*value), 1);
         return true;
       },
       "free page 1 outside the file"},
      {"a leaf that repeats a key", Kind::Frecency,
       [](StoreFile& f) {
         const std::uint64_t leaf = f.leftmost_leaf(f.main_db());
         return copy_key(f, f.node(leaf, 0), f.node(leaf, 1));
       },
       "key 1 out of order"},
      {"a key equal to its upper bound", Kind::Frecency,
       [](StoreFile& f) {
         // The leftmost leaf's last key made the separator of the leaf to
         // its right.
         if (!root_is_branch(f)) return false;
         const std::uint64_t root = f.root(f.main_db());
         const std::uint64_t leaf = f.child(root, 0);
         if (f.get<std::uint16_t>(f.page(leaf) + layout::kFlagsAt) != layout::kLeaf) return false;
         return copy_key(f, f.node(root, 1), f.node(leaf, f.keys(leaf) - 1));
       },
       "past its range"},
      {"nodes ending 2 bytes short of the page end", Kind::Frecency,
       [](StoreFile& f) {
         // Every node of the leftmost leaf moved 2 bytes down, into its
         // free space.
         const std::uint64_t leaf = f.leftmost_leaf(f.main_db());
         const std::size_t upper = f.get<std::uint16_t>(f.upper(leaf));
         if (upper < f.get<std::uint16_t>(f.lower(leaf)) + std::size_t{2}) return false;
         const std::size_t page = f.page(leaf);
         f.bytes.replace(page + upper - 2, f.psize() - upper, f.bytes, page + upper, f.psize() - upper);
         f.set<std::uint16_t>(page + f.psize() - 2, 0);
         f.set<std::uint16_t>(f.upper(leaf), static_cast<std::uint16_t>(upper - 2));
         for (std::size_t i = 0; i < f.keys(leaf); ++i)
           f.set<std::uint16_t>(f.node_ptr(leaf, i), f.get<std::uint16_t>(f.node_ptr(leaf, i)) - 2);
         return true;
       },
       "nodes end at"},
      {"metas tied at an odd transaction, the second damaged", Kind::Frecency,
       [](StoreFile& f) {
         // LMDB reads the trees of the meta in the slot of the id's parity.
         f.tie_metas(std::max(f.txnid(0), f.txnid(1)) | 1);
         f.root_past_last_page(1);
         return true;
       },
       "main database: page"},
      {"a free-list record of a later transaction", Kind::Frecency,
       [](StoreFile& f) {
         const std::uint64_t root = f.root(f.free_db());
         if (root == layout::kNoPage || f.get<std::uint16_t>(f.page(root) + layout::kFlagsAt) != layout::kLeaf)
           return false;
         const std::size_t last = f.node(root, f.keys(root) - 1);
         f.set<std::uint64_t>(last + layout::kNodeHeader, f.get<std::uint64_t>(f.meta(f.newer_meta()) + layout::kMetaTxnid) + 1);
         return true;
       },
       "record of transaction"},
      {"a duplicate-key named database", Kind::Query,
       [](StoreFile& f) {
         const std::size_t record = named_record(f);
         f.set<std::uint16_t>(StoreFile::flags_of(record), MDB_DUPSORT);
         return true;
       },
       "a duplicate-key named database"},
      {"an overflow run shorter than its value", Kind::Query,
       [](StoreFile& f) {
         // An overflow value of two pages or more in a named database.
         for (std::size_t db = 0; db < 3; ++db) {
           const std::uint64_t leaf = f.leftmost_leaf(named_record(f, db));
           for (std::size_t i = 0; i < f.keys(leaf); ++i) {
             const std::size_t node = f.node(leaf, i);
             if ((f.get<std::uint16_t>(node + 4) & layout::kBigData) == 0) continue;
             const std::size_t pages_at = f.page(f.get<std::uint64_t>(f.data_of(node))) + layout::kOverflowPagesAt;
             if (f.get<std::uint32_t>(pages_at) < 2) continue;
             f.set<std::uint32_t>(pages_at, f.get<std::uint32_t>(pages_at) - 1);
             return true;
           }
         }
         return false;
       },
       "has a wrong header"},
  };
  return all;
}

TEST_F(CheckRules, SoundStoresPassWithTreesOfDepthTwo) {
  for (Kind kind : {Kind::Frecency, Kind::Query}) {
    const fs::path dir = copy(kind);
    EXPECT_EQ(dbs_test::check_store(dir), std::nullopt);
    StoreFile f(dir / "data.mdb");
    // The query store's entries by query fill more than one leaf.
    const std::size_t tree = kind == Kind::Frecency ? f.main_db() : named_record(f, 1);
    EXPECT_GE(f.get<std::uint16_t>(StoreFile::depth_of(tree)), 2) << "the rules need a branch page";
    EXPECT_NE(f.root(f.free_db()), layout::kNoPage) << "the rules need a free list";
  }
}

TEST_F(CheckRules, EachDamageIsFoundByItsRule) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const fs::path dir = copy(c.kind);
    StoreFile f(dir / "data.mdb");
    ASSERT_TRUE(c.damage(f)) << "the store lacks what the case needs";
    f.save();
    auto damage = dbs_test::check_store(dir);
    ASSERT_TRUE(damage.has_value());
    EXPECT_THAT(*damage, testing::HasSubstr(c.reason));
  }
}

// The meta checks that run before LMDB opens the file. LMDB maps as much as
// the meta it opens with names (the newer, the first on a tie) and reads
// the trees of the one in the slot of the id's parity: each of the two must
// name the first meta's page size and a last page inside the file, also
// when the other is sound. Pages 0 and 1 are the metas, so a last page
// below 1 would have the next commit write over a meta.
TEST_F(CheckRules, TheMetasLmdbUsesAreCheckedBeforeItOpens) {
  // The second meta made the newer at an even id: LMDB opens with it and
  // reads the first.
  auto second_newer_at_even_id = [](StoreFile& f) {
    f.set<std::uint64_t>(f.meta(1) + layout::kMetaTxnid, (std::max(f.txnid(0), f.txnid(1)) + 2) & ~std::uint64_t{1});
  };
  struct MetaCase {
    const char* name;
    std::function<void(StoreFile&)> damage;
    std::string reason;
  };
  const StoreFile sound(pristine(Kind::Frecency) / "data.mdb");
  const std::string past_the_file = fmt::format("names page {} of", sound.pages());
  const MetaCase cases[] = {
      {"tied at an odd id, the first naming a last page past the file",
       [](StoreFile& f) {
         f.tie_metas(std::max(f.txnid(0), f.txnid(1)) | 1);
         f.set<std::uint64_t>(f.meta(0) + layout::kMetaLastPage, f.pages());
       },
       past_the_file},
      {"the second newer at an even id, naming a last page past the file",
       [&](StoreFile& f) {
         second_newer_at_even_id(f);
         f.set<std::uint64_t>(f.meta(1) + layout::kMetaLastPage, f.pages());
       },
       past_the_file},
      {"the second newer at an even id, naming another page size",
       [&](StoreFile& f) {
         second_newer_at_even_id(f);
         f.set<std::uint32_t>(f.meta(1) + layout::kMetaFreeDb, 2 * f.psize());
       },
       fmt::format("name page sizes {} and {}", sound.psize(), 2 * sound.psize())},
      {"the newer naming last page 0", [](StoreFile& f) { f.set<std::uint64_t>(f.last_pg(), 0); },
       "names page 0 of"},
  };
  for (const MetaCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = copy(Kind::Frecency);
    ASSERT_EQ(find_file_damage(dir), std::nullopt);
    StoreFile f(dir / "data.mdb");
    c.damage(f);
    f.save();
    EXPECT_THAT(find_file_damage(dir), testing::Optional(testing::HasSubstr(c.reason)));
  }
}

// Every slot of a free-list record is checked, the last one included.
TEST_F(CheckRules, AFreePagePastTheLastPageIsFoundInEverySlot) {
  StoreFile pristine(copy(Kind::Frecency) / "data.mdb");
  auto value = free_record(pristine, 2);
  ASSERT_TRUE(value);
  const auto count = pristine.get<std::uint64_t>(*value);
  const auto last_pg = pristine.get<std::uint64_t>(pristine.last_pg());
  for (std::uint64_t slot = 1; slot <= count; ++slot) {
    SCOPED_TRACE("slot " + std::to_string(slot) + " of " + std::to_string(count));
    const fs::path dir = copy(Kind::Frecency);
    StoreFile f(dir / "data.mdb");
    f.set<std::uint64_t>(*value + 8 * slot, last_pg + 1);
    f.save();
    auto damage = dbs_test::check_store(dir);
    ASSERT_TRUE(damage.has_value());
    EXPECT_THAT(*damage, testing::HasSubstr(fmt::format("free page {} outside the file", last_pg + 1)));
  }
}

// Values of exactly one and two pages less their header fill their
// overflow runs to the last byte: sound, and read back whole.
TEST_F(CheckRules, OverflowValuesOfExactPageMultiplesAreSound) {
  const fs::path dir = copy(Kind::Frecency);
  ManualClock clock;
  const std::uint8_t k1[32] = {1}, k2[32] = {2};
  const std::string one(4080, 'a'), two(8176, 'b');
  {
    auto store = open_frecency_tracker(dir, dbs_test::quick_frecency(clock));
    ASSERT_TRUE(store);
    auto txn = Txn::begin(*store->env, false);
    ASSERT_TRUE(txn);
    ASSERT_EQ(txn->put(store->db, k1, one), 0);
    ASSERT_EQ(txn->put(store->db, k2, two), 0);
    ASSERT_EQ(txn->commit(), 0);
  }
  EXPECT_EQ(dbs_test::check_store(dir), std::nullopt);
  dbs_test::LogCapture logs;
  auto store = open_frecency_tracker(dir, dbs_test::quick_frecency(clock));
  ASSERT_TRUE(store);
  EXPECT_EQ(logs.count_level("ERROR"), 0u);
  auto txn = Txn::begin(*store->env, true);
  ASSERT_TRUE(txn);
  std::string_view got;
  ASSERT_EQ(txn->get(store->db, k1, got), 0);
  EXPECT_EQ(got, one);
  ASSERT_EQ(txn->get(store->db, k2, got), 0);
  EXPECT_EQ(got, two);
}

// LMDB rewrites a value in place when its transaction made the overflow
// run: a smaller value then keeps the longer run, even one small enough to
// sit on its leaf. Such a file is sound.
TEST_F(CheckRules, AnOverflowRunRewrittenSmallerInItsTransactionIsSound) {
  const fs::path dir = copy(Kind::Frecency);
  ManualClock clock;
  const std::uint8_t k1[32] = {1}, k2[32] = {2};
  const std::string small(100, 's'), smaller(5000, 't');
  {
    auto store = open_frecency_tracker(dir, dbs_test::quick_frecency(clock));
    ASSERT_TRUE(store);
    auto txn = Txn::begin(*store->env, false);
    ASSERT_TRUE(txn);
    ASSERT_EQ(txn->put(store->db, k1, std::string(12000, 'a')), 0);
    ASSERT_EQ(txn->put(store->db, k1, small), 0);
    ASSERT_EQ(txn->put(store->db, k2, std::string(12000, 'b')), 0);
    ASSERT_EQ(txn->put(store->db, k2, smaller), 0);
    ASSERT_EQ(txn->commit(), 0);
  }
  EXPECT_EQ(dbs_test::check_store(dir), std::nullopt);
  auto store = open_frecency_tracker(dir, dbs_test::quick_frecency(clock));
  ASSERT_TRUE(store);
  auto txn = Txn::begin(*store->env, true);
  ASSERT_TRUE(txn);
  std::string_view got;
  ASSERT_EQ(txn->get(store->db, k1, got), 0);
  EXPECT_EQ(got, small);
  ASSERT_EQ(txn->get(store->db, k2, got), 0);
  EXPECT_EQ(got, smaller);
}

// A file cut while the check reads it: the read that meets the end is an
// error, not a wait for more bytes.
TEST_F(CheckRules, AReadThatMeetsTheEndOfTheFileIsAnError) {
  const fs::path dir = copy(Kind::Frecency);
  const int fd = ::open((dir / "data.mdb").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const off_t cut = 3 * 4096;
  for (bool short_reads : {false, true}) {
    SCOPED_TRACE(short_reads ? "short reads" : "whole reads");
    int calls = 0;
    DataFile file{fd, [&](int f, void* buf, std::size_t n, off_t at) -> ssize_t {
                    // Stops a checker that would read on forever.
                    if (++calls > 10000) {
                      errno = EIO;
                      return -1;
                    }
                    if (at >= cut) return 0;
                    const std::size_t room = std::min<std::size_t>(n, static_cast<std::size_t>(cut - at));
                    return ::pread(f, buf, short_reads ? std::min<std::size_t>(room, 7) : room, at);
                  }};
    auto damage = find_store_damage(file, std::nullopt);
    ASSERT_TRUE(damage.has_value());
    EXPECT_THAT(*damage, testing::HasSubstr("cannot be read"));
    EXPECT_LT(calls, 10000);
  }
  ::close(fd);
}

}  // namespace
}  // namespace quarn
