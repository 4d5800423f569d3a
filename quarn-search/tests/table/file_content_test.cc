// The binary test on real files (a NUL early, late, or in a file the record
// says is empty) and the content read into a caller buffer.
#include "quarn-search/src/table/file_content.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log/src/log.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "tests/support/temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Collects every log line for one test. The sink appends under a mutex in case lines come from
// other threads, and the destructor puts the default sink back.
class CapturedLog {
 public:
  CapturedLog() {
    logging::set_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      text_ += line;
    });
  }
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
  // The NUL sits at byte 40000, past the first 16384-byte fill, so detection must keep reading
  // past the first buffer.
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
  // A single buffer is reused for every case.
  std::vector<char> buffer(16384);
  for (const auto& c : cases) {
    fs::path p = dir.write(c.name, c.content);
    FileItem item;
    item.size = c.size;
    // Reads up to the size the record states, not the size on disk.
    detect_binary_content(item, p, buffer);
    EXPECT_EQ(item.has_flag(file_flags::kBinary), c.binary) << c.name;
  }
}

TEST(BinaryTest, ContentCheckLogsAFileThatCannotBeOpened) {
  CapturedLog log;
  FileItem item;
  item.size = 5;
  std::vector<char> buffer(64);
  // Opening fails, so the flag stays clear and an error naming the path is logged.
  detect_binary_content(item, "/nonexistent/quarn/file.txt", buffer);
  EXPECT_FALSE(item.has_flag(file_flags::kBinary));
  EXPECT_THAT(log.text(), testing::HasSubstr("ERROR quarn_search::types: Failed to open indexed file "
                                             "path=/nonexistent/quarn/file.txt"));
}

TEST(FileItemTest, ReadFileContentFillsTheBufferOrGivesZero) {
  testsupport::TempDir dir;
  fs::path base = canonicalize_path(dir.path()).value();
  dir.write("d/f.txt", "hello world");
  ChunkedPathStoreBuilder b;
  FileItem item;
  // The filename offset 2 is the length of "d/".
  item.path = b.push("d/f.txt", 2);
  std::vector<char> small(5);
  // Returns the bytes copied, capped at the buffer: 5 of the 11 here, all 11 into the larger
  // buffer, and 0 when the file is missing.
  EXPECT_EQ(read_file_content(item, b.store(), base.native(), small), 5u);
  EXPECT_EQ(std::string(small.data(), 5), "hello");
  std::vector<char> big(100);
  EXPECT_EQ(read_file_content(item, b.store(), base.native(), big), 11u);
  FileItem gone;
  gone.path = b.push("d/none.txt", 2);
  EXPECT_EQ(read_file_content(gone, b.store(), base.native(), big), 0u);
}

}  // namespace
}  // namespace quarn
