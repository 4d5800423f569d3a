// Index updates on real folders after a real scan: appends, in-place
// refreshes, removals of files and folders, the folder pass and the limits.
#include "quarn-search/src/index/updates.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "quarn-search/src/dbs/frecency.h"
#include "quarn-search/src/index/content_index.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/src/table/file_builders.h"
#include "quarn-search/src/table/file_lookup.h"
#include "quarn-search/tests/index/scan_fixture.h"

namespace quarn {
namespace {

using scantest::IsolatedHome;
using scantest::LogCapture;
using testing::ElementsAre;

// A scanned folder, watcher off, with helpers that run under the write lock.
class Updates : public testing::Test {
 protected:
  // base_ is declared after dir_, so the temporary folder already exists when its canonical path
  // is taken here; reordering the members would canonicalize a folder not yet created.
  Updates() : base_(*canonicalize_path(dir_.path())) {}

  // The ASSERT inside returns only from this helper, so a test that calls scan() keeps running
  // after a failed wait.
  void scan() {
    handle_ = scantest::start_picker(dir_.path());
    ASSERT_TRUE(scantest::wait_for_initial_scan(handle_));
  }

  std::filesystem::path abs(const std::string& rel) const { return base_ / rel; }

  // Holds the write guard for exactly the duration of f and hands back its result, so each call is
  // one locked section and no guard outlives the statement.
  template <class F>
  auto with_picker(F&& f) {
    PickerWriteGuard guard = handle_.write();
    return f(**guard);
  }

  std::optional<std::size_t> find(const std::string& rel) {
    return with_picker([&](FilePicker& p) { return find_file_index(p.sync_data, abs(rel), p.base_path); });
  }

  std::size_t live_count() {
    return with_picker([](FilePicker& p) { return p.sync_data.live_count; });
  }

  std::uint8_t flags(std::size_t index) {
    return with_picker([&](FilePicker& p) { return p.sync_data.files[index].flags.load(); });
  }

  std::string stored_path(std::size_t index) {
    return with_picker([&](FilePicker& p) {
      const FileItem& item = p.sync_data.files[index];
      // An item's path text lives either in the scanned store or in the overflow store; store_for
      // picks the one that holds this item.
      return path_text(item.path, *p.sync_data.store_for(item));
    });
  }

  IsolatedHome home_;
  testsupport::TempDir dir_;
  SharedPicker handle_;
  std::filesystem::path base_;
};

// Sets both the access and the modification time to the given second, following links.
void set_mtime(const std::filesystem::path& path, std::time_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(Updates, AddedFileGoesBehindTheBaseItemsAndIsFoundAgain) {
  dir_.write("src/main.c", "int main;");
  scan();
  dir_.write("src/new.c", "x");
  dir_.write("blob.dat", std::string("a\0b", 3));

  std::size_t base_count = with_picker([](FilePicker& p) { return p.sync_data.base_count; });
  auto added = with_picker([&](FilePicker& p) { return add_new_file(p, abs("src/new.c")); });
  // A new file takes the first slot after the scanned items, so its index equals base_count.
  ASSERT_EQ(added, base_count);
  EXPECT_EQ(stored_path(*added), "src/new.c");
  EXPECT_EQ(flags(*added), file_flags::kOverflow);
  EXPECT_EQ(find("src/new.c"), added);
  // Two items are live: main.c from the scan and new.c; blob.dat is written but not yet added.
  EXPECT_EQ(live_count(), 2u);

  auto binary = with_picker([&](FilePicker& p) { return handle_create_or_modify(p, abs("blob.dat")); });
  ASSERT_TRUE(binary);
  // The NUL byte in blob.dat adds the binary flag on top of the overflow flag.
  EXPECT_EQ(flags(*binary), file_flags::kOverflow | file_flags::kBinary);
  with_picker([&](FilePicker& p) {
    const FileItem& item = p.sync_data.files[*added];
    // An added item has no folder record and no git status, its size is 1 for the single byte "x",
    // and its path text sits in the overflow builder's arena.
    EXPECT_EQ(item.parent_dir, kNoParentDir);
    EXPECT_FALSE(item.git_status().has_value());
    EXPECT_EQ(item.size.load(), 1u);
    EXPECT_FALSE(p.sync_data.overflow_builder->store().arena.empty());
    return 0;
  });
}

TEST_F(Updates, PathsOutsideTheBaseAreRefused) {
  dir_.write("inside/a.txt", "a");
  testsupport::TempDir other;
  other.write("elsewhere.txt", "x");
  std::filesystem::create_directory_symlink(other.path(), dir_.path() / "inside" / "out");
  scan();
  LogCapture logs;
  // A path outside the base gets no slot, and a missing one fails canonicalization, which is
  // logged.
  auto outside = with_picker([&](FilePicker& p) { return add_new_file(p, other.path() / "elsewhere.txt"); });
  EXPECT_FALSE(outside);
  auto missing = with_picker([&](FilePicker& p) { return add_new_file(p, other.path() / "gone.txt"); });
  EXPECT_FALSE(missing);
  EXPECT_TRUE(logs.contains("Failed to canonicalize file path to add"));
  // The scan leaves files reached through inside/out out of the table, so only inside/a.txt is
  // live.
  EXPECT_EQ(live_count(), 1u);
  // Spelled through a link inside the base, the same file has a place there.
  auto linked = with_picker([&](FilePicker& p) { return add_new_file(p, abs("inside/out/elsewhere.txt")); });
  ASSERT_TRUE(linked);
  EXPECT_EQ(stored_path(*linked), "inside/out/elsewhere.txt");
}

TEST_F(Updates, ModifyKeepsTheNewerTimeAndTakesTheNewSize) {
  dir_.write("a.txt", "one");
  set_mtime(abs("a.txt"), 2000000000);
  scan();
  auto index = find("a.txt");
  ASSERT_TRUE(index);
  std::uint64_t scanned = with_picker([&](FilePicker& p) { return p.sync_data.files[*index].modified; });
  ASSERT_EQ(scanned, 2000000000u);

  dir_.write("a.txt", "grown text");
  set_mtime(abs("a.txt"), 1000000000);
  // The file's new time, 1000000000, is older than the stored 2000000000, so the stored time stays
  // while the size becomes 10 for "grown text".
  auto modified = with_picker([&](FilePicker& p) { return handle_create_or_modify(p, abs("a.txt")); });
  EXPECT_EQ(modified, index);
  with_picker([&](FilePicker& p) {
    EXPECT_EQ(p.sync_data.files[*index].modified, 2000000000u);
    EXPECT_EQ(p.sync_data.files[*index].size.load(), 10u);
    return 0;
  });

  // A later time, 2100000000, does replace the stored one.
  set_mtime(abs("a.txt"), 2100000000);
  with_picker([&](FilePicker& p) { return handle_create_or_modify(p, abs("a.txt")); });
  EXPECT_EQ(with_picker([&](FilePicker& p) { return p.sync_data.files[*index].modified; }), 2100000000u);
}

TEST_F(Updates, DeletedThenRecreatedFileKeepsItsSlot) {
  dir_.write("keep.txt", "k");
  dir_.write("a.txt", "a");
  scan();
  auto index = find("a.txt");
  ASSERT_TRUE(index);
  with_picker([&](FilePicker& p) {
    p.sync_data.files.mutable_at(*index).set_git_status(0x100);
    return 0;
  });

  std::filesystem::remove(abs("a.txt"));
  // Refreshing a path that is gone from disk yields no index, marks the item removed and clears
  // its git status, leaving keep.txt as the one live item.
  auto gone = with_picker([&](FilePicker& p) { return handle_create_or_modify(p, abs("a.txt")); });
  EXPECT_FALSE(gone);
  EXPECT_TRUE(flags(*index) & file_flags::kRemoved);
  EXPECT_EQ(live_count(), 1u);
  EXPECT_FALSE(with_picker([&](FilePicker& p) { return p.sync_data.files[*index].git_status(); }).has_value());

  // A second removal of the same item changes nothing.
  with_picker([&](FilePicker& p) {
    mark_file_removed(p, *index);
    return 0;
  });
  EXPECT_EQ(live_count(), 1u);

  dir_.write("a.txt", "back");
  // A file recreated at a removed item's path reuses that item's index and counts as live again.
  auto back = with_picker([&](FilePicker& p) { return handle_create_or_modify(p, abs("a.txt")); });
  EXPECT_EQ(back, index);
  EXPECT_FALSE(flags(*index) & file_flags::kRemoved);
  EXPECT_EQ(live_count(), 2u);
}

TEST_F(Updates, BinaryFlagIsNotClearedByLaterText) {
  dir_.write("a.txt", "text");
  scan();
  auto index = find("a.txt");
  ASSERT_TRUE(index);
  dir_.write("a.txt", std::string("\0\0", 2));
  // Once a NUL has been seen the binary flag stays, even after the file goes back to plain text.
  with_picker([&](FilePicker& p) { return handle_create_or_modify(p, abs("a.txt")); });
  EXPECT_TRUE(flags(*index) & file_flags::kBinary);
  dir_.write("a.txt", "text again");
  with_picker([&](FilePicker& p) { return handle_create_or_modify(p, abs("a.txt")); });
  EXPECT_TRUE(flags(*index) & file_flags::kBinary);
}

// The read before the lock answers as the update's own read would, within
// the same bounds, and never waits on what is not a regular file.
TEST(ProbeBinary, AnswersAsTheUpdateWouldWithoutBlocking) {
  namespace fs = std::filesystem;
  testsupport::TempDir dir;
  const fs::path fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.path() / "zero");
  // A NUL at offset kIndexReadLimit - 1 falls inside the bytes read; one at offset kIndexReadLimit
  // falls just past them.
  std::string nul_in_limit(kIndexReadLimit, 'a');
  nul_in_limit[kIndexReadLimit - 1] = '\0';
  const std::string nul_past_limit = std::string(kIndexReadLimit, 'a') + '\0';
  struct Case {
    fs::path path;
    bool binary;
  };
  // The FIFO would block a reader that has no writer, and /dev/zero never ends; both, like a
  // missing path, count as not binary.
  const std::vector<Case> cases = {
      {dir.write("text", "plain text"), false},
      {dir.write("nul_first", std::string("\0x", 2)), true},
      {dir.write("nul_last_read", nul_in_limit), true},
      {dir.write("nul_past_read", nul_past_limit), false},
      {dir.write("empty", ""), false},
      {fifo, false},
      {dir.path() / "zero", false},
      {dir.path() / "missing", false},
  };
  std::vector<fs::path> paths;
  for (const Case& c : cases) paths.push_back(c.path);
  // Answers come back one per path, in the order the paths were given.
  const std::vector<bool> got = probe_binary(paths);
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].binary) << cases[i].path;
}

// Without an answer read before the lock, an update reads the file itself,
// as far as the index would: a NUL at the last byte read makes it binary,
// one just past it does not. Both for a new file and for a scanned one.
TEST_F(Updates, TheUpdatesOwnBinaryTestReadsAsFarAsTheIndex) {
  std::string nul_in_limit(kIndexReadLimit, 'a');
  nul_in_limit[kIndexReadLimit - 1] = '\0';
  const std::string nul_past_limit = std::string(kIndexReadLimit, 'a') + '\0';
  dir_.write("scanned_in.txt", "text");
  dir_.write("scanned_past.txt", "text");
  scan();
  struct Case {
    std::string rel;
    const std::string* content;
    bool binary;
  };
  // The added_ names go through the path for new files, while the scanned_ names go through the
  // refresh of items the scan already holds.
  const Case cases[] = {
      {"added_in.txt", &nul_in_limit, true},
      {"added_past.txt", &nul_past_limit, false},
      {"scanned_in.txt", &nul_in_limit, true},
      {"scanned_past.txt", &nul_past_limit, false},
  };
  for (const Case& c : cases) {
    dir_.write(c.rel, *c.content);
    auto index = with_picker([&](FilePicker& p) { return handle_create_or_modify(p, abs(c.rel)); });
    ASSERT_TRUE(index) << c.rel;
    EXPECT_EQ((flags(*index) & file_flags::kBinary) != 0, c.binary) << c.rel;
  }
}

TEST_F(Updates, RemoveDirectoryMarksOnlyFilesBelowTheFolder) {
  dir_.write("src/a.txt", "a");
  dir_.write("src/sub/b.txt", "b");
  dir_.write("src2/c.txt", "c");
  dir_.write("top.txt", "t");
  scan();
  dir_.write("src/sub/added.txt", "n");
  // An item added under src/ must be caught by the folder removal just like the scanned ones.
  auto added = with_picker([&](FilePicker& p) { return add_new_file(p, abs("src/sub/added.txt")); });
  ASSERT_TRUE(added);
  auto a = *find("src/a.txt");
  with_picker([&](FilePicker& p) {
    p.sync_data.files.mutable_at(a).set_git_status(0x80);
    return 0;
  });

  // The folder is already gone from disk, as it is when the watcher reports it.
  std::filesystem::remove_all(abs("src"));
  std::size_t removed = with_picker([&](FilePicker& p) { return remove_directory(p, abs("src")); });
  // Three items lie under src: a.txt, sub/b.txt and the added sub/added.txt; src2/c.txt shares the
  // prefix "src" but not the folder, and it stays live together with top.txt.
  EXPECT_EQ(removed, 3u);
  EXPECT_EQ(live_count(), 2u);
  EXPECT_TRUE(flags(a) & file_flags::kRemoved);
  EXPECT_TRUE(flags(*added) & file_flags::kRemoved);
  EXPECT_FALSE(flags(*find("src2/c.txt")) & file_flags::kRemoved);
  // A folder's removal leaves the statuses alone.
  EXPECT_EQ(with_picker([&](FilePicker& p) { return p.sync_data.files[a].git_status(); }), 0x80u);
  // Already removed items are not counted twice.
  EXPECT_EQ(with_picker([&](FilePicker& p) { return remove_directory(p, abs("src")); }), 0u);
}

TEST_F(Updates, OnlyTheBaseItselfRemovesEverything) {
  dir_.write("a/x.txt", "x");
  dir_.write("b/y.txt", "y");
  dir_.write("z.txt", "z");
  scan();
  testsupport::TempDir other;
  struct Case {
    std::string name;
    std::filesystem::path folder;
  };
  // None of these folders lies inside the base, so none removes anything and all three items stay
  // live.
  const Case outside[] = {
      {"another folder", other.path()},
      {"the base's parent", base_.parent_path()},
      {"a folder that never existed outside", other.path() / "gone" / "deeper"},
  };
  for (const Case& c : outside) {
    EXPECT_EQ(with_picker([&](FilePicker& p) { return remove_directory(p, c.folder); }), 0u) << c.name;
    EXPECT_EQ(live_count(), 3u) << c.name;
  }
  // Only the base itself covers every item: x.txt, y.txt and z.txt.
  EXPECT_EQ(with_picker([&](FilePicker& p) { return remove_directory(p, base_); }), 3u);
  EXPECT_EQ(live_count(), 0u);
}

// Folder records as the searches offer them: live ones, by path.
std::set<std::string> live_dirs(const FilePicker& p) {
  std::set<std::string> out;
  for (const DirItem& d : p.sync_data.dirs) {
    // Folder paths come back relative to the base, each with a trailing slash.
    if (!d.is_removed()) out.insert(path_text(d.path, *p.sync_data.store_for(d)));
  }
  return out;
}

TEST_F(Updates, FolderRecordsGoWithTheirFolderAndComeBackWithAFile) {
  dir_.write("src/a.txt", "a");
  dir_.write("src/sub/b.txt", "b");
  dir_.write("src2/c.txt", "c");
  scan();
  auto dirs = [&] { return with_picker([](FilePicker& p) { return live_dirs(p); }); };
  const std::size_t scanned = with_picker([](FilePicker& p) { return p.sync_data.dirs.size(); });
  // Records exist for the folders that hold files: src/, src/sub/ and src2/; the base holds no
  // file here and has no record.
  ASSERT_EQ(dirs(), (std::set<std::string>{"src/", "src/sub/", "src2/"}));

  std::filesystem::remove_all(abs("src"));
  with_picker([&](FilePicker& p) { return remove_directory(p, abs("src")); });
  // Removing src takes the records of both src/ and src/sub/ with it.
  EXPECT_EQ(dirs(), std::set<std::string>{"src2/"});

  // A file seen again brings back its own folder, not the ones above it.
  dir_.write("src/sub/b.txt", "again");
  ASSERT_TRUE(with_picker([&](FilePicker& p) { return handle_create_or_modify(p, abs("src/sub/b.txt")); }));
  EXPECT_EQ(dirs(), (std::set<std::string>{"src/sub/", "src2/"}));

  // A new folder gets a record of its own once, which goes and comes back
  // in its slot; the scanned records stay where they are.
  dir_.write("new/deep/n1.txt", "n");
  dir_.write("new/deep/n2.txt", "n");
  with_picker([&](FilePicker& p) {
    EXPECT_TRUE(add_new_file(p, abs("new/deep/n1.txt")));
    EXPECT_TRUE(add_new_file(p, abs("new/deep/n2.txt")));
    return 0;
  });
  EXPECT_EQ(dirs(), (std::set<std::string>{"new/deep/", "src/sub/", "src2/"}));
  // Only new/deep/ gets a record, not new/, so the table grows by one; n2.txt reuses the record
  // that n1.txt created.
  EXPECT_EQ(with_picker([](FilePicker& p) { return p.sync_data.dirs.size(); }), scanned + 1);
  auto added_dir = with_picker([](FilePicker& p) { return find_dir_index(p.sync_data, "new/deep/"); });
  ASSERT_EQ(added_dir, scanned);
  // The record is appended at the end, at index scanned, and its name "deep" starts at offset 4 of
  // "new/deep/".
  EXPECT_EQ(with_picker([&](FilePicker& p) { return p.sync_data.dirs[*added_dir].dirname_offset; }), 4u);
  // The scanned records keep their indices: src2/ stays third, at index 2.
  EXPECT_EQ(with_picker([](FilePicker& p) { return find_dir_index(p.sync_data, "src2/"); }), 2u);

  std::filesystem::remove_all(abs("new"));
  // Two files, n1.txt and n2.txt, lie under new.
  EXPECT_EQ(with_picker([&](FilePicker& p) { return remove_directory(p, abs("new")); }), 2u);
  EXPECT_EQ(dirs(), (std::set<std::string>{"src/sub/", "src2/"}));
  dir_.write("new/deep/n3.txt", "n");
  ASSERT_TRUE(with_picker([&](FilePicker& p) { return add_new_file(p, abs("new/deep/n3.txt")); }));
  EXPECT_EQ(dirs(), (std::set<std::string>{"new/deep/", "src/sub/", "src2/"}));
  // The returning folder reuses its old record, so the count of records stays at scanned + 1.
  EXPECT_EQ(with_picker([](FilePicker& p) { return p.sync_data.dirs.size(); }), scanned + 1);

  // The base itself takes every folder with it.
  with_picker([&](FilePicker& p) { return remove_directory(p, base_); });
  EXPECT_TRUE(dirs().empty());
}

// A folder named through a link that leads to the base (or above it) is
// the folder below the base, not the base.
// Folders of added files follow the scanned ones unsorted: a scanned
// folder that sorts after them is still found by its search, so its file
// keeps its record instead of being added a second time.
TEST_F(Updates, AScannedFileAfterNewFoldersKeepsItsRecord) {
  dir_.write("top.txt", "t");
  dir_.write("z/f.txt", "z");
  scan();
  const auto before = find("z/f.txt");
  ASSERT_TRUE(before);
  // Folders a, b and c are added after the scanned z, so the folder records are no longer in
  // sorted order.
  for (const char* rel : {"a/1.txt", "b/1.txt", "c/1.txt"}) {
    dir_.write(rel, "n");
    ASSERT_TRUE(with_picker([&](FilePicker& p) { return add_new_file(p, abs(rel)); })) << rel;
  }
  dir_.write("z/f.txt", "changed");
  // The refresh finds z/f.txt at its scanned index, so the table gains only the three added files.
  EXPECT_EQ(with_picker([&](FilePicker& p) { return handle_create_or_modify(p, abs("z/f.txt")); }), before);
  with_picker([](FilePicker& p) {
    EXPECT_EQ(p.sync_data.files.size(), p.sync_data.base_count + 3);
    EXPECT_EQ(p.sync_data.live_count, p.sync_data.base_count + 3);
    return 0;
  });
}

TEST_F(Updates, AFolderNamedThroughALinkToTheBaseRemovesOnlyItsFiles) {
  dir_.write("gamma/a.txt", "a");
  dir_.write("gamma/sub/b.txt", "b");
  dir_.write("delta/c.txt", "c");
  dir_.write("top.txt", "t");
  scan();
  testsupport::TempDir links;
  std::filesystem::create_directory_symlink(base_, links.path() / "to_base");
  std::filesystem::create_directory_symlink(base_.parent_path(), links.path() / "to_parent");
  struct Case {
    std::string name;
    std::filesystem::path folder;
  };
  const Case cases[] = {
      {"a link to the base", links.path() / "to_base" / "gamma"},
      {"a link above the base", links.path() / "to_parent" / base_.filename() / "gamma"},
  };
  for (const Case& c : cases) {
    // As the watcher reports it: the folder is already gone.
    std::filesystem::remove_all(abs("gamma"));
    // Both paths lead through a link to the base's gamma, which removes gamma/a.txt and
    // gamma/sub/b.txt and leaves delta/c.txt and top.txt; "" is the base's own record, kept
    // because of top.txt.
    EXPECT_EQ(with_picker([&](FilePicker& p) { return remove_directory(p, c.folder); }), 2u) << c.name;
    EXPECT_EQ(live_count(), 2u) << c.name;
    EXPECT_EQ(with_picker([](FilePicker& p) { return live_dirs(p); }), (std::set<std::string>{"", "delta/"}))
        << c.name;
    // The files are written back and refreshed so that the next case starts from the same four
    // live items.
    dir_.write("gamma/a.txt", "a");
    dir_.write("gamma/sub/b.txt", "b");
    with_picker([&](FilePicker& p) {
      handle_create_or_modify(p, abs("gamma/a.txt"));
      handle_create_or_modify(p, abs("gamma/sub/b.txt"));
      return 0;
    });
    ASSERT_EQ(live_count(), 4u) << c.name;
  }
}

TEST_F(Updates, TheLastFreeSlotIsTakenThenAddsFail) {
  dir_.write("seed.txt", "s");
  scan();
  std::size_t capacity = with_picker([](FilePicker& p) { return p.sync_data.files.capacity(); });
  std::size_t base_count = with_picker([](FilePicker& p) { return p.sync_data.base_count; });
  // The table holds at least kFileTableSpare free slots past the scanned items, and every slot
  // from base_count up to capacity - 1 is filled below.
  ASSERT_GE(capacity, base_count + kFileTableSpare);
  std::size_t free_slots = capacity - base_count;
  for (std::size_t i = 0; i < free_slots; ++i) dir_.write("new/f" + std::to_string(i) + ".txt", "n");
  dir_.write("new/one-too-many.txt", "n");

  with_picker([&](FilePicker& p) {
    for (std::size_t i = 0; i + 1 < free_slots; ++i) {
      EXPECT_TRUE(add_new_file(p, abs("new/f" + std::to_string(i) + ".txt")));
    }
    // Exactly one slot left: it is taken.
    EXPECT_EQ(add_new_file(p, abs("new/f" + std::to_string(free_slots - 1) + ".txt")), capacity - 1);
    return 0;
  });
  LogCapture logs;
  auto refused = with_picker([&](FilePicker& p) { return handle_create_or_modify(p, abs("new/one-too-many.txt")); });
  EXPECT_FALSE(refused);
  // A full table refuses the new file and logs the capacity message, leaving both the size and the
  // live count at capacity.
  EXPECT_TRUE(logs.contains("StableVec: capacity exhausted"));
  with_picker([&](FilePicker& p) {
    EXPECT_EQ(p.sync_data.files.size(), capacity);
    EXPECT_EQ(p.sync_data.live_count, capacity);
    return 0;
  });
  EXPECT_FALSE(find("new/one-too-many.txt"));
  // Files already in the table are still refreshed in place.
  EXPECT_TRUE(with_picker([&](FilePicker& p) { return handle_create_or_modify(p, abs("new/f0.txt")); }));
}

TEST_F(Updates, ForEachDirSendsEachFolderOnceInPathOrder) {
  dir_.write("a/b/c/x.txt", "x");
  dir_.write("a/b/d/y.txt", "y");
  dir_.write("a/bc/z.txt", "z");
  dir_.write("a-x/w.txt", "w");
  dir_.write("top.txt", "t");
  scan();
  std::vector<std::string> sent;
  {
    PickerReadGuard guard = handle_.read();
    // Each folder path has the base stripped before it is kept.
    for_each_dir(**guard, [&](std::filesystem::path folder) { sent.push_back(*strip_base(folder, base_)); });
    // Without a channel the pass still runs.
    for_each_dir(**guard, FolderSink{});
  }
  // Path order compares including the separator: "a-x/" sorts before "a/" because '-' comes before
  // '/' in byte order, and "a/b/d" sorts before "a/bc" because '/' comes before 'c'.
  EXPECT_THAT(sent, ElementsAre("a-x", "a", "a/b", "a/b/c", "a/b/d", "a/bc"));
}

TEST(UpdatesWithoutFolders, ForEachDirWalksTheItemsWhenTheTableHasNoFolders) {
  IsolatedHome home;
  testsupport::TempDir dir;
  for (const char* rel : {"x/y/f1.txt", "x/g.txt", "z/h.txt", "x/y/f2.txt"}) dir.write(rel, "f");
  FilePickerOptions options = file_picker_options_default();
  options.base_path = dir.path().string();
  auto picker = file_picker_new(options);
  ASSERT_TRUE(picker);
  // Items without folder records, as a table built by hand holds them.
  FileSync& sync = picker->sync_data;
  // The items' path text goes into an overflow builder made here, and each item carries the
  // overflow flag so that store_for finds its text there.
  sync.overflow_builder = ChunkedPathStoreBuilder::with_capacity(kOverflowBuilderCapacity);
  for (const char* rel : {"x/y/f1.txt", "x/g.txt", "z/h.txt", "x/y/f2.txt"}) {
    BuiltFileItem built = build_file_item(picker->base_path / rel, picker->base_path, std::nullopt);
    built.item.path = sync.overflow_builder->push(built.relative_path, built.filename_offset);
    built.item.set_flag(file_flags::kOverflow);
    ASSERT_TRUE(sync.files.push(built.item)) << rel;
  }
  std::vector<std::string> sent;
  // Folders are sent as the items come: x/y/f1.txt sends x and x/y, x/g.txt sends nothing new,
  // z/h.txt sends z, and x/y/f2.txt sends x and x/y once more.
  for_each_dir(*picker, [&](std::filesystem::path folder) { sent.push_back(*strip_base(folder, picker->base_path)); });
  // A folder reached again after another one is sent again.
  EXPECT_THAT(sent, ElementsAre("x", "x/y", "z", "x", "x/y"));
}

TEST_F(Updates, ContentBudgetIsReplacedWhole) {
  dir_.write("a.txt", "a");
  scan();
  // In argument order the budget sets max_files to 7, max_bytes to 8 and max_file_size to 9; the
  // cached count set next is carried into the picker as well.
  ContentCacheBudget budget(7, 8, 9);
  budget.cached_files = 3;
  with_picker([&](FilePicker& p) {
    auto before = p.content_cache_budget;
    set_content_budget(p, budget);
    // The picker's budget is replaced by a new object rather than edited in place, so the pointer
    // changes.
    EXPECT_NE(p.content_cache_budget, before);
    EXPECT_EQ(p.content_cache_budget->max_files, 7u);
    EXPECT_EQ(p.content_cache_budget->max_bytes, 8u);
    EXPECT_EQ(p.content_cache_budget->max_file_size, 9u);
    EXPECT_EQ(p.content_cache_budget->cached_files.load(), 3u);
    return 0;
  });
}

// With a content overlay in place, a changed base item records its new pairs
// and a removed one its tombstone; an added item stays out of the overlay.
TEST_F(Updates, ChangesOfIndexedItemsReachTheContentOverlay) {
  dir_.write("a.txt", "old text");
  dir_.write("b.txt", "other");
  scan();
  // The overlay is started after the scan, so only changes made afterwards reach it.
  with_picker([](FilePicker& p) { start_bigram_overlay(p.sync_data); });
  auto a = find("a.txt");
  auto b = find("b.txt");
  ASSERT_TRUE(a && b);

  dir_.write("a.txt", "fresh words");
  with_picker([&](FilePicker& p) { return handle_create_or_modify(p, abs("a.txt")); });
  dir_.write("new.txt", "added later");
  auto added = with_picker([&](FilePicker& p) { return handle_create_or_modify(p, abs("new.txt")); });
  ASSERT_TRUE(added.has_value());
  std::filesystem::remove(abs("b.txt"));
  // b.txt is removed through its known index rather than by a lookup of its path.
  with_picker([&](FilePicker& p) { return handle_file_modify(p, abs("b.txt"), false, *b); });

  // Overlay reads finish asynchronously, so the test polls until none is pending before it reads
  // the overlay.
  ASSERT_TRUE(scantest::wait_until(
      [&] { return !with_picker([](FilePicker& p) { return overlay_reads_pending(p.sync_data); }); }));
  with_picker([&](FilePicker& p) {
    auto overlay = p.sync_data.bigram_overlay->read();
    EXPECT_THAT(overlay_modified_files(*overlay), ElementsAre(*a));
    // The recorded pairs are those of the new text, "fresh words".
    EXPECT_EQ(overlay->modified.at(*a), extract_bigrams("fresh words"));
    EXPECT_TRUE(overlay_is_removed(*overlay, *b));
    EXPECT_FALSE(overlay_is_removed(*overlay, *a));
  });
}

// Both scores come from the store and the item's own status and time; the
// folder keeps the best access score it has seen.
TEST_F(Updates, RefreshingFrecencyScoresTheItemAndRaisesItsFolder) {
  dir_.write("src/hot.c", "h");
  dir_.write("src/cold.c", "c");
  set_mtime(abs("src/hot.c"), 1700000000);
  scan();
  testsupport::TempDir stores;
  // now is 500 seconds after hot.c's modification time, and the store's clock reads now by
  // reference, so raising now later ages the recorded accesses.
  std::uint64_t now = 1700000500;
  FrecencyOptions options;
  options.env.map_size = std::uint64_t{1} << 20;
  options.clock = [&] { return now; };
  auto store = open_frecency_tracker(stores.path() / "f", options);
  ASSERT_TRUE(store);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(track_access(*store, abs("src/hot.c").string()));

  struct Case {
    const char* name;
    std::optional<std::uint32_t> status;
    std::int16_t modification;
  };
  // 500 s after the change: 16 - 8 * 380 / 780 in normal mode.
  for (const Case& c : {Case{"clean", 0u, 0}, Case{"modified", 0x100u, 13}, Case{"no status", std::nullopt, 0}}) {
    with_picker([&](FilePicker& p) {
      FileItem& item = p.sync_data.files.mutable_at(*find_file_index(p.sync_data, abs("src/hot.c"), p.base_path));
      item.set_git_status(c.status);
      // Each case sets the status before the refresh: a clean status and no status both give a
      // modification score of 0, while status 0x100 gives 13; the access score stays 3 from the
      // three recorded accesses.
      EXPECT_TRUE(refresh_frecency_for_paths(p, abs("src/hot.c"), *store));
      EXPECT_EQ(item.access_frecency.load(), 3) << c.name;
      EXPECT_EQ(item.modification_frecency.load(), c.modification) << c.name;
      EXPECT_EQ(p.sync_data.dirs[item.parent_dir].frecency.load(), 3) << c.name;
      return 0;
    });
  }

  // Later the score falls, but the folder keeps its best; a path the table
  // does not hold changes nothing.
  now += 40 * 86400;
  // After forty days hot.c's access score drops to 0, but its folder keeps 3; the refresh of
  // src/ghost.c, which the table does not hold, still reports success.
  with_picker([&](FilePicker& p) {
    const FileItem& item = p.sync_data.files[*find_file_index(p.sync_data, abs("src/hot.c"), p.base_path)];
    EXPECT_TRUE(refresh_frecency_for_paths(p, abs("src/hot.c"), *store));
    EXPECT_TRUE(refresh_frecency_for_paths(p, abs("src/ghost.c"), *store));
    EXPECT_EQ(item.access_frecency.load(), 0);
    EXPECT_EQ(p.sync_data.dirs[item.parent_dir].frecency.load(), 3);
    const FileItem& cold = p.sync_data.files[*find_file_index(p.sync_data, abs("src/cold.c"), p.base_path)];
    EXPECT_EQ(cold.access_frecency.load(), 0);
    return 0;
  });
}

}  // namespace
}  // namespace quarn
