// Folder listings: entry types from a real folder, and the rules for read
// errors on scripted listings: skipped, and given up after a run of them.
#include "src/folder_listing.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// Plays a script: a name is an entry, "!" an error; then the end, or
// errors for ever when the script says so.
class ScriptedReader : public FolderReader {
 public:
  // The script is copied into each reader, so every case can open it afresh.
  ScriptedReader(std::deque<std::string> steps, bool fail_at_end) : steps_(std::move(steps)), fail_at_end_(fail_at_end) {}
  std::expected<std::optional<FolderEntry>, std::error_code> next() override {
    // Past the script, the reader either ends the listing with an empty optional or keeps
    // returning EIO, which only the caller's limit on runs of errors can stop.
    if (steps_.empty()) {
      if (fail_at_end_) return std::unexpected(std::error_code(EIO, std::generic_category()));
      return std::nullopt;
    }
    std::string step = steps_.front();
    steps_.pop_front();
    // An error step is used up like an entry, so the next call goes on to the step after it.
    if (step == "!") return std::unexpected(std::error_code(EIO, std::generic_category()));
    // Every scripted entry lies under /d and is a regular file; only its name matters to the
    // checks.
    return FolderEntry{fs::path("/d") / step, fs::file_type::regular};
  }

 private:
  std::deque<std::string> steps_;
  bool fail_at_end_;
};

std::vector<std::string> names(const std::vector<FolderEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.path.filename().string());
  return out;
}

// Traced from the cases: up to three errors in a row are skipped, and the run starts over at the
// next entry. A fourth error in a row ends the listing, so in four_in_a_row_end_it the entry b is
// never read.
TEST(ListFolder, SkipsFailedEntriesAndGivesUpOnARunOfThem) {
  struct Case {
    std::string name;
    std::deque<std::string> script;
    bool fail_at_end;
    std::vector<std::string> expected;
  } cases[] = {
      {"no_errors", {"a", "b"}, false, {"a", "b"}},
      {"error_between_entries", {"a", "!", "b", "!", "!", "c"}, false, {"a", "b", "c"}},
      {"error_first", {"!", "a"}, false, {"a"}},
      {"three_in_a_row_still_go_on", {"a", "!", "!", "!", "b"}, false, {"a", "b"}},
      {"four_in_a_row_end_it", {"a", "!", "!", "!", "!", "b"}, false, {"a"}},
      {"endless_errors_end_it", {"a"}, true, {"a"}},
  };
  for (const auto& c : cases) {
    // Each case gets its own reader; the opener ignores the path it is given.
    auto open = [&](const fs::path&) { return std::make_unique<ScriptedReader>(c.script, c.fail_at_end); };
    auto entries = list_folder("/d", open);
    // Giving up after a run of errors still returns the entries read so far, not an error.
    ASSERT_TRUE(entries.has_value()) << c.name;
    EXPECT_EQ(names(*entries), c.expected) << c.name;
  }
  // An opener that yields no reader makes the whole listing fail.
  auto unlistable = list_folder("/d", [](const fs::path&) { return std::unique_ptr<FolderReader>(); });
  EXPECT_FALSE(unlistable.has_value());
}

TEST(ListFolder, RealFolderGivesEveryEntryWithItsOwnType) {
  testsupport::TempDir tmp;
  tmp.write("file.md", "x");
  fs::create_directories(tmp.path() / "sub");
  // link points at a folder, but the listing must report the link itself, not what it points to.
  fs::create_symlink(tmp.path() / "sub", tmp.path() / "link");
  ASSERT_EQ(::mkfifo((tmp.path() / "pipe").c_str(), 0600), 0);

  auto entries = list_folder(tmp.path());
  ASSERT_TRUE(entries.has_value());
  // Sorted by path, since the order in which a directory is listed is not fixed.
  std::ranges::sort(*entries, {}, &FolderEntry::path);
  ASSERT_EQ(names(*entries), (std::vector<std::string>{"file.md", "link", "pipe", "sub"}));
  EXPECT_EQ((*entries)[0].path, tmp.path() / "file.md");
  EXPECT_EQ((*entries)[0].type, fs::file_type::regular);
  EXPECT_EQ((*entries)[1].type, fs::file_type::symlink);
  EXPECT_EQ((*entries)[2].type, fs::file_type::fifo);
  EXPECT_EQ((*entries)[3].type, fs::file_type::directory);

  EXPECT_FALSE(list_folder(tmp.path() / "missing").has_value());
  // A missing path and a regular file both give no listing.
  EXPECT_FALSE(list_folder(tmp.path() / "file.md").has_value());
}

}  // namespace
}  // namespace tavro
