// The scan's walked-file lists: folder texts kept once per run across text
// blocks, and the merge of several workers' runs into folder-then-name order.
#include "quarn-search/src/index/scan_pending.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace quarn {
namespace {

struct WalkedFile {
  std::string folder;
  std::string name;
  std::uint64_t size;
};

PendingItem item_of(const WalkedFile& f) {
  PendingItem item{};
  item.size = f.size;
  item.modified = f.size * 3 + 1;
  item.flags = static_cast<std::uint8_t>(f.size % 2);
  return item;
}

void add(PendingFiles& list, const WalkedFile& f) {
  list.add(f.folder + f.name, static_cast<std::uint16_t>(f.folder.size()), item_of(f));
}

// Runs break wherever the folder changes, also back to an earlier one; every
// path reads back whole, whatever the text block size, with names longer
// than a block among them.
TEST(PendingFiles, KeepsEachRunsFolderOnceAcrossTextBlocks) {
  const std::vector<WalkedFile> files = {
      {"a/", "x.c", 1},  {"a/", "y.c", 2}, {"b/c/", "z", 3},  {"a/", "w", 4},
      {"", "top", 5},    {"", "top2", 6},  {"b/c/", std::string(300, 'n'), 7},
      {std::string(70, 'f') + "/", "", 8}, {std::string(70, 'f') + "/", "after-empty", 9},
  };
  const std::vector<std::pair<std::string, std::size_t>> runs = {
      {"a/", 2}, {"b/c/", 1}, {"a/", 1}, {"", 2}, {"b/c/", 1}, {std::string(70, 'f') + "/", 2}};
  for (std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{64}, kHugePage}) {
    SCOPED_TRACE(block);
    PendingFiles list(block);
    for (const WalkedFile& f : files) add(list, f);
    ASSERT_EQ(list.size(), files.size());
    ASSERT_EQ(list.runs().size(), runs.size());
    std::size_t at = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
      const FolderRun& run = list.runs()[r];
      EXPECT_EQ(run.folder, runs[r].first);
      EXPECT_EQ(run.start, at);
      EXPECT_EQ(run.count, runs[r].second);
      for (std::size_t i = run.start; i < run.start + run.count; ++i) {
        const PendingItem& item = list.items()[i];
        EXPECT_EQ(std::string(run.folder) + std::string(item.view()), files[i].folder + files[i].name) << i;
        EXPECT_EQ(item.size, files[i].size);
        EXPECT_EQ(item.modified, item_of(files[i]).modified);
        EXPECT_EQ(item.flags, item_of(files[i]).flags);
        EXPECT_FALSE(item.is_folder);
      }
      at += run.count;
    }
  }
}

// The merged list against one plain sort of every (folder, name): a folder
// entry ahead of each folder's files, each file naming its entry.
void expect_sorted_like_one_sort(const std::vector<std::vector<WalkedFile>>& per_worker, std::size_t block) {
  std::vector<std::unique_ptr<PendingFiles>> owned;
  std::vector<PendingFiles*> lists;
  std::vector<WalkedFile> all;
  for (const auto& files : per_worker) {
    owned.push_back(std::make_unique<PendingFiles>(block));
    for (const WalkedFile& f : files) add(*owned.back(), f);
    lists.push_back(owned.back().get());
    all.insert(all.end(), files.begin(), files.end());
  }
  std::sort(all.begin(), all.end(),
            [](const WalkedFile& a, const WalkedFile& b) { return std::tie(a.folder, a.name) < std::tie(b.folder, b.name); });

  SortedFiles sorted = sorted_by_folder_then_name(lists);
  for (const PendingFiles* list : lists) EXPECT_EQ(list->size(), 0u) << "items are dropped once copied";
  std::size_t k = 0;
  std::size_t folders = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i == 0 || all[i].folder != all[i - 1].folder) {
      ASSERT_LT(k, sorted.entries.size());
      const PendingItem& entry = sorted.entries[k];
      ASSERT_TRUE(entry.is_folder) << k;
      EXPECT_EQ(entry.view(), all[i].folder);
      const std::size_t slash = all[i].folder.empty() ? 0 : all[i].folder.rfind('/', all[i].folder.size() - 2);
      ASSERT_LT(folders, sorted.dirs.size());
      EXPECT_EQ(sorted.dirs[folders].dirname_offset, slash == std::string::npos || all[i].folder.empty() ? 0 : slash + 1)
          << all[i].folder;
      ++folders;
      ++k;
    }
    ASSERT_LT(k, sorted.entries.size());
    const PendingItem& file = sorted.entries[k];
    ASSERT_FALSE(file.is_folder) << k;
    EXPECT_EQ(file.view(), all[i].name) << k;
    EXPECT_EQ(sorted.entries[file.folder].view(), all[i].folder) << k;
    EXPECT_TRUE(sorted.entries[file.folder].is_folder);
    EXPECT_EQ(file.size, all[i].size);
    EXPECT_EQ(file.modified, item_of(all[i]).modified);
    EXPECT_EQ(file.flags, item_of(all[i]).flags);
    ++k;
  }
  EXPECT_EQ(k, sorted.entries.size());
  EXPECT_EQ(folders, sorted.dirs.size());
}

// Runs of one folder interleaved within one worker and spread over several;
// names that repeat in other folders; folders and names that are prefixes of
// others, where bytewise order puts "src-x/" before "src/".
TEST(SortedFiles, MatchesOneSortOfEveryPath) {
  const std::vector<std::vector<WalkedFile>> workers = {
      {{"src/", "main.c", 1}, {"src/", "a", 2}, {"src/sub/", "main.c", 3}, {"src/", "a.txt", 4}, {"", "README", 5}},
      {{"src-x/", "main.c", 6}, {"src/", "a-b", 7}, {"src-x/", "a", 8}, {"src/", "Z", 9}},
      {},
      {{"", "LICENSE", 10}, {"src/sub/", "a", 11}, {"docs/guide/", "index.md", 12}, {"src/", "main.h", 13}},
  };
  for (std::size_t block : {std::size_t{5}, kHugePage}) {
    SCOPED_TRACE(block);
    expect_sorted_like_one_sort(workers, block);
  }
}

TEST(SortedFiles, RandomisedWorkersMatchOneSort) {
  std::mt19937 rng(20261218);
  std::vector<std::string> folders = {""};
  for (int i = 0; i < 200; ++i) folders.push_back(folders[rng() % folders.size()] + "d" + std::to_string(rng() % 50) + "/");
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  // Each (folder, name) once, handed to workers in runs of random length.
  std::vector<WalkedFile> files;
  for (const std::string& folder : folders) {
    for (int n = std::uniform_int_distribution<int>(1, 30)(rng); n > 0; --n) {
      files.push_back({folder, "f" + std::to_string(n) + (n % 3 == 0 ? ".c" : ""), rng() % 1000});
    }
  }
  std::shuffle(files.begin(), files.end(), rng);
  std::stable_sort(files.begin(), files.end(), [&](const WalkedFile& a, const WalkedFile& b) {
    return std::hash<std::string>{}(a.folder) % 7 < std::hash<std::string>{}(b.folder) % 7;
  });
  std::vector<std::vector<WalkedFile>> workers(5);
  for (std::size_t i = 0; i < files.size();) {
    std::vector<WalkedFile>& worker = workers[rng() % workers.size()];
    for (std::size_t n = 1 + rng() % 8; n > 0 && i < files.size(); --n) worker.push_back(files[i++]);
  }
  expect_sorted_like_one_sort(workers, 4096);
}

}  // namespace
}  // namespace quarn
