// A small file table over real files in a temporary folder, for the grep
// tests: records with chunked paths, sizes, times and frecency.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-search/src/grep/driver.h"
#include "quarn-search/src/paths/chunk_store.h"
#include "tests/support/temp_dir.h"

namespace greptest {

// Files are added first, then finished; the table keeps the order of
// adding, and by default the earlier file is the more recently modified,
// so it comes first among the candidates.
class GrepTable {
 public:
  GrepTable();
  // Writes the file and records it with its size and a falling time.
  quarn::FileItem& add(const std::string& rel, std::string_view content);
  // Records a file that is not written (or written by the test itself).
  quarn::FileItem& add_record(const std::string& rel, std::uint64_t size);
  // Freezes the paths; no add after this.
  void finish();

  quarn::GrepInputs inputs() const;
  std::vector<quarn::FileItem>& files() { return files_; }
  const std::filesystem::path& base() const { return dir_.path(); }
  const quarn::ChunkStore& store() const { return *store_; }
  const quarn::FileItem& file(std::string_view rel) const;
  std::string path_of(const quarn::FileItem* item) const;
  quarn::ContentCacheBudget& budget() { return budget_; }

 private:
  testsupport::TempDir dir_;
  std::string base_;
  quarn::ChunkedPathStoreBuilder builder_;
  std::shared_ptr<const quarn::ChunkStore> store_;
  std::vector<quarn::FileItem> files_;
  std::vector<std::string> paths_;
  quarn::ContentCacheBudget budget_;
};

// Options for tests: no page limit, no budget, case respected.
quarn::GrepOptions all_matches(quarn::GrepMode mode);

}  // namespace greptest
