// read_file_for_grep on real files: exact indexed size, files that grew or
// shrank, flags and limits, a FIFO, and paths too long for the buffer.
#include "quarn-search/src/grep/file_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "quarn-search/tests/grep/grep_fixture.h"

namespace quarn {
namespace {

std::optional<std::string> read(greptest::GrepTable& t, const std::string& rel) {
  ReadBuffer buffer(4);
  auto bytes = read_file_for_grep(t.file(rel), buffer, t.store(), t.base().string(), t.budget());
  if (!bytes) return std::nullopt;
  return std::string(*bytes);
}

TEST(ReadFileForGrep, ReadsExactlyTheIndexedSize) {
  greptest::GrepTable t;
  t.add("same.txt", "0123456789");
  t.add("grew.txt", "0123456789");
  t.add("shrank.txt", "0123456789");
  t.add("binary.txt", "abc").set_flag(file_flags::kBinary);
  t.add("big.txt", std::string(100, 'x'));
  t.add_record("missing.txt", 5);
  t.add_record("empty.txt", 0);
  t.finish();
  t.budget().max_file_size = 99;
  // Change two files after they were indexed.
  std::ofstream(t.base() / "grew.txt", std::ios::app) << "0123456789";
  std::ofstream(t.base() / "shrank.txt", std::ios::trunc) << "01234";
  EXPECT_EQ(read(t, "same.txt"), "0123456789");
  EXPECT_EQ(read(t, "grew.txt"), "0123456789");
  EXPECT_EQ(read(t, "shrank.txt"), std::nullopt);
  EXPECT_EQ(read(t, "binary.txt"), std::nullopt);
  EXPECT_EQ(read(t, "big.txt"), std::nullopt);
  EXPECT_EQ(read(t, "missing.txt"), std::nullopt);
  EXPECT_EQ(read(t, "empty.txt"), std::nullopt);
}

TEST(ReadFileForGrep, SkipsAFifoWithoutBlocking) {
  greptest::GrepTable t;
  t.add_record("pipe", 10);
  t.finish();
  ASSERT_EQ(::mkfifo((t.base() / "pipe").c_str(), 0600), 0);
  // A blocking open of a FIFO with no writer would never return.
  EXPECT_EQ(read(t, "pipe"), std::nullopt);
}

TEST(ReadFileForGrep, SkipsAPathThatDoesNotFitInsteadOfCuttingIt) {
  greptest::GrepTable t;
  const std::string base = t.base().string();
  // A relative path that brings the absolute one to exactly 4096 bytes,
  // one byte more than the buffer holds with its terminator.
  std::string long_rel = std::string(4096 - base.size() - 1, 'a');
  t.add_record(long_rel, 3);
  t.finish();
  ReadBuffer buffer;
  EXPECT_FALSE(absolute_path_fits(t.file(long_rel).path, base));
  EXPECT_EQ(read_file_for_grep(t.file(long_rel), buffer, t.store(), base, t.budget()), std::nullopt);
  std::string fits = std::string(4096 - base.size() - 2, 'a');
  ChunkedPathStoreBuilder b;
  EXPECT_TRUE(absolute_path_fits(b.push(fits, 0), base));
}

}  // namespace
}  // namespace quarn
