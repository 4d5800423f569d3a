// Files on disk with their table records, as the content index reads them:
// one temporary folder, one path store, items in the order given.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quarn-search/src/bigram/bigram_filter.h"
#include "tests/support/temp_dir.h"

namespace bigramtest {

struct FixtureFile {
  FixtureFile(std::string text, std::optional<std::uint64_t> claimed = std::nullopt, bool flagged = false,
           bool absent = false)
      : content(std::move(text)), size(claimed), binary(flagged), missing(absent) {}

  std::string content;
  // The size the record claims; the content's length when absent.
  std::optional<std::uint64_t> size;
  // The record starts with its binary flag set.
  bool binary = false;
  // No file is written, so reading it fails.
  bool missing = false;
};

class ContentTree {
 public:
  explicit ContentTree(const std::vector<FixtureFile>& files);
  // Contents only.
  explicit ContentTree(const std::vector<std::string>& contents);

  quarn::BigramFilter build();
  std::vector<quarn::FileItem>& items() { return items_; }
  std::string base() const { return dir_.path().string(); }
  const quarn::ChunkStore& arena() const { return *arena_; }

 private:
  testsupport::TempDir dir_;
  std::vector<quarn::FileItem> items_;
  std::shared_ptr<const quarn::ChunkStore> arena_;
};

// The file numbers whose bit is set.
std::vector<std::size_t> files_of(const quarn::CandidateSet& set);
std::vector<std::size_t> files_of(std::span<const std::uint64_t> words);

std::uint16_t code(const char (&pair)[3]);

}  // namespace bigramtest
