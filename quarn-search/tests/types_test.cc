// The chunked path store, the path writers, the file lookup over a table in
// scan order, the record builders and the binary tests, on real files.
#include "quarn-search/src/types.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log/src/log.h"
#include "tests/support/temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Copies all kChunkSize bytes of one chunk, padding included; the explicit length keeps the zero
// bytes that a C-string copy would drop.
std::string chunk_text(const ChunkStore& store, std::uint32_t number) {
  return std::string(reinterpret_cast<const char*>(store.chunk_bytes(number)), kChunkSize);
}

// Sixteen bytes fill one chunk exactly, seventeen spill into a second, and the empty path takes
// none.
TEST(PathStoreTest, PathsAreCutIntoZeroPaddedChunks) {
  ChunkedPathStoreBuilder b;
  ChunkedString empty = b.push("", 0);
  ChunkedString sixteen = b.push("0123456789abcdef", 0);
  ChunkedString seventeen = b.push("0123456789abcdefg", 0);
  EXPECT_EQ(empty.chunk_count(), 0u);
  EXPECT_EQ(sixteen.chunk_count(), 1u);
  ASSERT_EQ(seventeen.chunk_count(), 2u);
  const ChunkStore& s = b.store();
  // The first 16 bytes are shared; the tail chunk holds "g" and 15 zeros.
  EXPECT_EQ(s.chunk_numbers[seventeen.first], s.chunk_numbers[sixteen.first]);
  EXPECT_EQ(chunk_text(s, s.chunk_numbers[seventeen.first + 1]), std::string("g") + std::string(15, '\0'));
  EXPECT_EQ(s.arena.size(), 2u);
  EXPECT_EQ(path_text(seventeen, s), "0123456789abcdefg");
  EXPECT_EQ(path_text(empty, s), "");
}

TEST(PathStoreTest, EqualPiecesShareAChunkWhereverTheyStand) {
  // A capacity of 4 is below the five paths pushed, so the builder has to grow past it.
  ChunkedPathStoreBuilder b = ChunkedPathStoreBuilder::with_capacity(4);
  // Chunks are cut at fixed 16-byte steps from the start: c and d share "src/components/x" and
  // differ in "/c.txt" and "/d.txt", and shifted's second chunk is that same "src/components/x".
  ChunkedString c = b.push("src/components/x/c.txt", 17);
  ChunkedString d = b.push("src/components/x/d.txt", 17);
  ChunkedString shifted = b.push("0000000000000000src/components/x", 16);
  ChunkedString short_a = b.push("a/b/c.txt", 4);
  ChunkedString short_b = b.push("a/b/d.txt", 4);
  const ChunkStore& s = b.store();
  auto n = [&](const ChunkedString& p, std::size_t i) { return s.chunk_numbers[p.first + i]; };
  EXPECT_EQ(n(c, 0), n(d, 0));
  EXPECT_NE(n(c, 1), n(d, 1));
  EXPECT_EQ(n(shifted, 1), n(c, 0));
  // Short paths share nothing: their only chunks differ.
  EXPECT_NE(n(short_a, 0), n(short_b, 0));
  // Six distinct chunks: the shared "src/components/x", the two tails, the sixteen zeros, and one
  // per short path; dedup_entries counts the same six.
  EXPECT_EQ(s.arena.size(), 6u);
  EXPECT_EQ(b.dedup_entries(), 6u);

  // finish consumes the builder and hands back a read-only shared store; the ChunkedStrings made
  // before still resolve against it.
  std::shared_ptr<const ChunkStore> frozen = std::move(b).finish();
  EXPECT_EQ(frozen->arena.size(), 6u);
  EXPECT_EQ(path_text(d, *frozen), "src/components/x/d.txt");
  EXPECT_EQ(path_text(shifted, *frozen), "0000000000000000src/components/x");
}

// Each string is "chunk-" plus i * 7919, at most 14 bytes since 4999 * 7919 = 39587081, so each
// path is one chunk and the 5000 different values give 5000 chunks.
TEST(PathStoreTest, DedupStaysExactAsTheMapGrows) {
  // No reserve: the map starts small and doubles many times.
  ChunkedPathStoreBuilder b;
  std::vector<ChunkedString> first;
  for (int i = 0; i < 5000; ++i) first.push_back(b.push("chunk-" + std::to_string(i * 7919), 0));
  std::size_t distinct = b.store().arena.size();
  EXPECT_EQ(distinct, 5000u);
  // The second pass must map every string back to the chunk number its first push got, adding
  // nothing to the arena or the map.
  for (int i = 0; i < 5000; ++i) {
    ChunkedString again = b.push("chunk-" + std::to_string(i * 7919), 0);
    ASSERT_EQ(b.store().chunk_numbers[again.first], b.store().chunk_numbers[first[i].first]) << i;
  }
  EXPECT_EQ(b.store().arena.size(), distinct);
  EXPECT_EQ(b.dedup_entries(), distinct);
}

struct AbsCase {
  std::string base;
  std::string rel;
  char sep;
  std::string expected;
};

// A base that already ends in the separator, as "C:\" or "/", gets no second one, and an empty
// base leaves the relative path alone.
TEST(PathWritersTest, AbsolutePathJoinsWithOneSeparator) {
  std::vector<AbsCase> cases = {
      {"C:\\work", "src\\a.txt", '\\', "C:\\work\\src\\a.txt"},
      {"C:\\", "src\\a.txt", '\\', "C:\\src\\a.txt"},
      {"/work", "src/a.txt", '/', "/work/src/a.txt"},
      {"/", "a.txt", '/', "/a.txt"},
      {"", "a.txt", '/', "a.txt"},
  };
  for (const auto& c : cases) {
    ChunkedPathStoreBuilder b;
    ChunkedString p = b.push(c.rel, filename_offset_of(c.rel));
    PathBuffer buf;
    std::size_t n = write_absolute_path(p, b.store(), c.base, buf, c.sep);
    EXPECT_EQ(std::string(buf.data(), n), c.expected);
  }
}

// The base is 4091 bytes and the full join would be 4091 + 1 + 12 = 4104 bytes; the result stops
// at 4096, so its last five bytes are "/dir/".
TEST(PathWritersTest, AbsolutePathIsCutAt4096Bytes) {
  std::string base = "/" + std::string(4090, 'b');
  ChunkedPathStoreBuilder b;
  ChunkedString p = b.push("dir/file.txt", 4);
  PathBuffer buf;
  std::size_t n = write_absolute_path(p, b.store(), base, buf, '/');
  ASSERT_EQ(n, 4096u);
  EXPECT_EQ(std::string(buf.data() + 4091, 5), "/dir/");
}

// Same checks as the record tests, here through the types header.
TEST(PathWritersTest, NamePrefixAndFolderName) {
  ChunkedPathStoreBuilder b;
  FileItem item;
  item.path = b.push("src/deep/folder/name.rs", 16);
  DirItem dir;
  dir.path = b.push("src/deep/folder/", 16);
  dir.dirname_offset = 9;
  DirItem root;
  root.path = b.push("", 0);
  std::string out = "junk";
  write_file_name(item.path, b.store(), out);
  EXPECT_EQ(out, "name.rs");
  write_dir_prefix(item, b.store(), out);
  EXPECT_EQ(out, "src/deep/folder/");
  write_dir_name(dir, b.store(), out);
  EXPECT_EQ(out, "folder/");
  write_dir_name(root, b.store(), out);
  EXPECT_EQ(out, "");
}

// A table laid out the way a scan leaves it, over real files.
class FileTableTest : public testing::Test {
 protected:
  struct Spec {
    std::string rel;
    std::string content;
  };

  // Builds the table as a scan would: each folder part becomes one DirItem in sorted order, files
  // are ordered indexable first, then by folder index, then by name, and only then are their paths
  // pushed, so the store follows table order.
  void build(const std::vector<Spec>& specs) {
    base_ = canonicalize_path(dir_.path()).value();
    std::vector<std::string> folders;
    std::vector<BuiltFileItem> built;
    for (const auto& s : specs) {
      built.push_back(build_file_item(dir_.write(s.rel, s.content), base_, std::nullopt));
      // The folder part is the path up to the name, as "src/util/" for "src/util/x.h", or "" for a
      // file at the top.
      folders.push_back(built.back().relative_path.substr(0, built.back().filename_offset));
    }
    std::sort(folders.begin(), folders.end());
    // Sorting and de-duplicating fixes each folder's index: for the first test "", "src/",
    // "src/util/" and "srcs/" become 0 to 3.
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    ChunkedPathStoreBuilder builder = ChunkedPathStoreBuilder::with_capacity(specs.size());
    std::vector<DirItem> dirs;
    std::map<std::string, std::uint32_t> dir_index;
    for (const auto& f : folders) {
      DirItem d;
      d.path = builder.push(f, static_cast<std::uint16_t>(f.size()));
      dir_index[f] = static_cast<std::uint32_t>(dirs.size());
      dirs.push_back(d);
    }
    for (auto& b : built) b.item.parent_dir = dir_index[b.relative_path.substr(0, b.filename_offset)];
    std::stable_sort(built.begin(), built.end(), [](const BuiltFileItem& x, const BuiltFileItem& y) {
      bool ix = is_indexable(x.item), iy = is_indexable(y.item);
      // Returning ix puts an indexable item before one that is not; ties fall through to folder
      // index and then name.
      if (ix != iy) return ix;
      if (x.item.parent_dir != y.item.parent_dir) return x.item.parent_dir < y.item.parent_dir;
      return x.relative_path.substr(x.filename_offset) < y.relative_path.substr(y.filename_offset);
    });
    std::vector<FileItem> items;
    for (auto& b : built) {
      b.item.path = builder.push(b.relative_path, b.filename_offset);
      if (is_indexable(b.item)) ++sync_.indexable_count;
      items.push_back(b.item);
    }
    sync_.base_count = items.size();
    sync_.live_count = items.size();
    // The file table keeps kFileTableSpare spare slots for add to push into; the folder table has
    // none.
    sync_.files = StableVec<FileItem>(std::move(items), kFileTableSpare);
    sync_.dirs = StableVec<DirItem>(std::move(dirs), 0);
    sync_.chunked_paths = std::move(builder).finish();
  }

  // Adds a file the way the index updates do: overflow store, no folder.
  void add(const std::string& rel) {
    if (!sync_.overflow_builder) {
      sync_.overflow_builder = ChunkedPathStoreBuilder::with_capacity(kOverflowBuilderCapacity);
    }
    BuiltFileItem b = build_file_item(dir_.write(rel, "added"), base_, std::nullopt);
    b.item.path = sync_.overflow_builder->push(b.relative_path, b.filename_offset);
    b.item.set_flag(file_flags::kOverflow);
    ASSERT_TRUE(sync_.files.push(b.item));
  }

  std::optional<std::string> found(const fs::path& abs) {
    auto i = find_file_index(sync_, abs, base_);
    if (!i) return std::nullopt;
    const FileItem& item = sync_.files[*i];
    return path_text(item.path, *sync_.store_for(item));
  }

  testsupport::TempDir dir_;
  fs::path base_;
  FileSync sync_;
};

// Sorted, the table is a.txt, b.txt, src/main.c, src/z.c, src/util/x.h, srcs/x.c, then the
// non-indexable run of src/empty.c (size zero) and src/logo.png (binary); each must be found in
// either run.
TEST_F(FileTableTest, FindsBaseItemsInBothRunsAndAddedItems) {
  build({{"b.txt", "b"},
         {"a.txt", "a"},
         {"src/main.c", "int main;"},
         {"src/empty.c", ""},
         {"src/logo.png", "png"},
         {"src/z.c", "z"},
         {"src/util/x.h", "x"},
         {"srcs/x.c", "x"}});
  ASSERT_EQ(sync_.base_count, 8u);
  EXPECT_EQ(sync_.indexable_count, 6u);
  for (const char* rel : {"a.txt", "b.txt", "src/main.c", "src/z.c", "src/util/x.h", "srcs/x.c", "src/empty.c",
                          "src/logo.png"}) {
    EXPECT_EQ(found(base_ / rel), rel);
  }
  // A missing name in a known folder, an unknown folder, and a path outside the base each find
  // nothing.
  EXPECT_EQ(found(base_ / "src/none.c"), std::nullopt);
  EXPECT_EQ(found(base_ / "lib/main.c"), std::nullopt);
  EXPECT_EQ(found("/elsewhere/a.txt"), std::nullopt);

  // Added items sit past base_count with no folder, and must still be found, one in a new folder
  // and one in a known folder.
  add("new/one.txt");
  add("src/two.txt");
  EXPECT_EQ(found(base_ / "new/one.txt"), "new/one.txt");
  EXPECT_EQ(found(base_ / "src/two.txt"), "src/two.txt");
  EXPECT_EQ(found(base_ / "new/three.txt"), std::nullopt);
}

TEST_F(FileTableTest, AddedItemOver512BytesIsNotFound) {
  build({{"a.txt", "a"}});
  // fits is 200 + 1 + 200 + 1 + 100 + 4 = 506 bytes and longer 526, on either side of
  // kOverflowLookupSize.
  std::string fits = std::string(200, 'd') + "/" + std::string(200, 'e') + "/" + std::string(100, 'f') + ".txt";
  std::string longer = std::string(200, 'd') + "/" + std::string(200, 'e') + "/" + std::string(120, 'g') + ".txt";
  ASSERT_LE(fits.size(), kOverflowLookupSize);
  ASSERT_GT(longer.size(), kOverflowLookupSize);
  add(fits);
  add(longer);
  EXPECT_EQ(found(base_ / fits), fits);
  EXPECT_EQ(found(base_ / longer), std::nullopt);
}

TEST_F(FileTableTest, PathsOutsideTheBaseSpellingAreResolved) {
  build({{"src/a.c", "a"}, {"src/gone.c", "g"}});
  // Through a link to the base folder, and for a file removed since.
  fs::path link = fs::path(testing::TempDir()) / ("quarn-link-" + std::to_string(::getpid()));
  fs::remove(link);
  fs::create_directory_symlink(base_, link);
  EXPECT_EQ(found(link / "src/a.c"), "src/a.c");
  fs::remove(base_ / "src/gone.c");
  // gone.c is no longer on disk, so the link can only be resolved through its folder, and the
  // record is still found.
  EXPECT_EQ(found(link / "src/gone.c"), "src/gone.c");
  fs::remove(link);
}

// A link inside the base resolves to its target and a missing file resolves through its existing
// folder, while a missing folder or a path above the base gives nothing.
TEST(RelativePathTest, InBaseFollowsLinksAndMissingFiles) {
  testsupport::TempDir dir;
  fs::path base = canonicalize_path(dir.path()).value();
  dir.write("sub/file.txt", "x");
  fs::create_directory_symlink(base / "sub", base / "alias");
  EXPECT_EQ(relative_path_in_base(base / "alias/file.txt", base), "sub/file.txt");
  EXPECT_EQ(relative_path_in_base(base / "sub/missing.txt", base), "sub/missing.txt");
  EXPECT_EQ(relative_path_in_base(base / "nodir/missing.txt", base), std::nullopt);
  EXPECT_EQ(relative_path_in_base("/", base), std::nullopt);
}

// A trailing slash on the base changes nothing; a relative path from an absolute base gives
// nothing, an absolute path from a relative base comes back whole, and a base that climbs with
// ".." gives nothing.
TEST(RelativePathTest, BetweenTwoPaths) {
  struct Case {
    const char* path;
    const char* base;
    std::optional<std::string> expected;
  };
  std::vector<Case> cases = {
      {"/a/b/c.txt", "/a", "b/c.txt"},
      {"/a/b", "/a/b", ""},
      {"/a/x", "/a/b/c", "../../x"},
      {"/a", "/a/b/c", "../.."},
      {"/a/b", "/a/b/", ""},
      {"a/b", "/a", std::nullopt},
      {"/a/b", "a", "/a/b"},
      {"a/b", "./c", "a/../b"},
      {"a/b", "../c", std::nullopt},
      {"x/y", "x", "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " from " + c.base);
    auto got = relative_path_between(c.path, c.base);
    if (!c.expected) {
      EXPECT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->native(), *c.expected);
    }
  }
}

// Matches are on the last extension and are case-sensitive: ".png" alone, an extension on a
// folder, an empty one after "x." and "x.pngx" all fail, while ones such as "sqlite3-wal" and
// "swiftdeps~" match.
TEST(BinaryTest, ExtensionsAreExactAndCaseSensitive) {
  struct Case {
    const char* path;
    bool binary;
  };
  std::vector<Case> cases = {
      {"x.png", true},         {"x.PNG", false},          {"dir/x.sqlite3-wal", true}, {"a.tar.gz", true},
      {"lib.a", true},         {"main.o", true},          {"x.swiftdeps~", true},      {".png", false},
      {"noext", false},        {"dir.png/readme", false}, {"x.", false},               {"x.pngx", false},
      {"x.safetensors", true}, {"x.swiftsourceinfo", true}, {"x.abcdefghijklmnop", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_binary_extension(c.path), c.binary) << c.path;
}

// Same size limit and binary rule as the record tests.
TEST(BinaryTest, IndexableBySizeAndFlag) {
  struct Case {
    std::uint64_t size;
    bool binary;
    bool indexable;
  };
  for (const auto& c : std::vector<Case>{{1, false, true},
                                         {2097152, false, true},
                                         {2097153, false, false},
                                         {0, false, false},
                                         {10, true, false}}) {
    FileItem item;
    item.size = c.size;
    if (c.binary) item.set_flag(file_flags::kBinary);
    EXPECT_EQ(is_indexable(item), c.indexable) << c.size;
  }
}

// Collects every log line into one string while alive; the mutex lets text() read while the sink
// appends.
class CapturedLog {
 public:
  CapturedLog() {
    logging::set_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      text_ += line;
    });
  }
  // The sink captures this, so it is reset before the object goes away.
  ~CapturedLog() { logging::reset_sink(); }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

TEST(BinaryTest, ContentCheckLooksForANulByte) {
  testsupport::TempDir dir;
  // The NUL sits at byte 40000, past the first fill of the 16384-byte buffer, so finding it shows
  // the check reads on beyond one buffer.
  std::string late_nul = std::string(40000, 'a') + '\0' + "tail";
  struct Case {
    std::string name;
    std::string content;
    std::uint64_t size;  // as the record says
    bool binary;
  };
  std::vector<Case> cases = {
      {"text.txt", std::string(50000, 't'), 50000, false},
      {"late.dat", late_nul, late_nul.size(), true},
      {"first.dat", std::string("\0abc", 4), 4, true},
      // The record says empty, so the file is not read.
      {"stale.dat", std::string("\0", 1), 0, false},
  };
  std::vector<char> buffer(16384);
  for (const auto& c : cases) {
    fs::path p = dir.write(c.name, c.content);
    FileItem item;
    item.size = c.size;
    detect_binary_content(item, p, buffer);
    EXPECT_EQ(item.has_flag(file_flags::kBinary), c.binary) << c.name;
  }
}

// A file that cannot be opened keeps the binary flag clear and logs an error naming the path.
TEST(BinaryTest, ContentCheckLogsAFileThatCannotBeOpened) {
  CapturedLog log;
  FileItem item;
  item.size = 5;
  std::vector<char> buffer(64);
  detect_binary_content(item, "/nonexistent/quarn/file.txt", buffer);
  EXPECT_FALSE(item.has_flag(file_flags::kBinary));
  EXPECT_THAT(log.text(), testing::HasSubstr("ERROR quarn_search::types: Failed to open indexed file "
                                             "path=/nonexistent/quarn/file.txt"));
}

TEST(FileItemTest, BuiltFromARealFile) {
  testsupport::TempDir dir;
  fs::path base = canonicalize_path(dir.path()).value();
  fs::path p = dir.write("src/lib/pic.png", "12345");
  auto before = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  // 0x80u is stored as the git status, and "src/lib/" makes the name offset 8.
  BuiltFileItem b = build_file_item(base / "src/lib/pic.png", base, 0x80u);
  EXPECT_EQ(b.relative_path, "src/lib/pic.png");
  EXPECT_EQ(b.filename_offset, 8);
  EXPECT_EQ(b.item.size.load(), 5u);
  // The window, from 60 seconds before to 5 after the time read above, allows for coarse file
  // times and clock differences.
  EXPECT_LE(static_cast<std::int64_t>(b.item.modified), before + 5);
  EXPECT_GE(static_cast<std::int64_t>(b.item.modified), before - 60);
  EXPECT_TRUE(b.item.has_flag(file_flags::kBinary));
  EXPECT_EQ(b.item.git_status(), 0x80u);
  EXPECT_EQ(b.item.parent_dir, kNoParentDir);
  // No path has been pushed yet; build and add push relative_path with filename_offset themselves.
  EXPECT_EQ(b.item.path.byte_len, 0);

  // A missing file still yields its relative path, with size and time zero and no git status.
  BuiltFileItem missing = build_file_item(base / "gone.txt", base, std::nullopt);
  EXPECT_EQ(missing.item.size.load(), 0u);
  EXPECT_EQ(missing.item.modified, 0u);
  EXPECT_EQ(missing.relative_path, "gone.txt");
  EXPECT_EQ(missing.filename_offset, 0);
  EXPECT_FALSE(missing.item.git_status().has_value());
}

TEST(FileItemTest, FromEntryMetadata) {
  // A time before the epoch clamps to 0, and 1700000000999 ms truncates to 1700000000 seconds.
  FileMetadata early{7, std::chrono::system_clock::time_point(std::chrono::seconds(-100))};
  BuiltFileItem b = file_item_from_entry("/base/a/b.txt", "/base", std::nullopt, early);
  EXPECT_EQ(b.item.size.load(), 7u);
  EXPECT_EQ(b.item.modified, 0u);
  FileMetadata later{1, std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000999))};
  EXPECT_EQ(file_item_from_entry("/base/a/b.txt", "/base", std::nullopt, later).item.modified, 1700000000u);
  // Relative to an unrelated relative base: the whole path.
  BuiltFileItem whole = file_item_from_entry("/x/y.txt", "rel", std::nullopt, std::nullopt);
  EXPECT_EQ(whole.relative_path, "/x/y.txt");
  EXPECT_EQ(whole.filename_offset, 3);
}

// Reads at most the buffer's size and returns the byte count: 5 of "hello world" into five bytes,
// all 11 into a hundred, 0 for a missing file.
TEST(FileItemTest, ReadFileContentFillsTheBufferOrGivesZero) {
  testsupport::TempDir dir;
  fs::path base = canonicalize_path(dir.path()).value();
  dir.write("d/f.txt", "hello world");
  ChunkedPathStoreBuilder b;
  FileItem item;
  item.path = b.push("d/f.txt", 2);
  std::vector<char> small(5);
  EXPECT_EQ(read_file_content(item, b.store(), base.native(), small), 5u);
  EXPECT_EQ(std::string(small.data(), 5), "hello");
  std::vector<char> big(100);
  EXPECT_EQ(read_file_content(item, b.store(), base.native(), big), 11u);
  FileItem gone;
  gone.path = b.push("d/none.txt", 2);
  EXPECT_EQ(read_file_content(gone, b.store(), base.native(), big), 0u);
}

// canonicalize_path follows the link and folds ".." away; a missing path reports
// no_such_file_or_directory.
TEST(CanonicalizeTest, ResolvesLinksAndReportsMissingPaths) {
  testsupport::TempDir dir;
  fs::path real = canonicalize_path(dir.path()).value();
  dir.write("target/f.txt", "x");
  fs::create_directory_symlink(real / "target", real / "link");
  EXPECT_EQ(canonicalize_path(real / "link/../link/f.txt").value(), real / "target/f.txt");
  auto missing = canonicalize_path(real / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace quarn
