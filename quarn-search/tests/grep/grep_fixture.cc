// The grep test table: real files, records built by hand so that sizes,
// times and flags can be set exactly.
#include "quarn-search/tests/grep/grep_fixture.h"

#include <limits>
#include <stdexcept>

#include "quarn-search/src/paths/path_writers.h"

namespace greptest {

// dir_ is declared before base_, so the folder exists when its path is copied here.
GrepTable::GrepTable() : base_(dir_.path().string()) {}

quarn::FileItem& GrepTable::add(const std::string& rel, std::string_view content) {
  dir_.write(rel, content);
  return add_record(rel, content.size());
}

// The returned reference lasts only until the next add, since files_ may reallocate; paths_ grows
// in step, so index i names the same file in both.
quarn::FileItem& GrepTable::add_record(const std::string& rel, std::uint64_t size) {
  quarn::FileItem item;
  item.path = builder_.push(rel, quarn::filename_offset_of(rel));
  item.size.store(size);
  // The first file gets 1'000'000 and the next 999'999, so earlier additions count as newer.
  item.modified = 1'000'000 - files_.size();
  files_.push_back(item);
  paths_.push_back(rel);
  return files_.back();
}

void GrepTable::finish() { store_ = std::move(builder_).finish(); }

quarn::GrepInputs GrepTable::inputs() const {
  quarn::GrepInputs in;
  in.files = files_;
  in.budget = &budget_;
  in.base = base_;
  in.stores = quarn::ChunkStores{store_.get(), nullptr};
  return in;
}

// A linear search by relative path; an unknown path throws std::out_of_range.
const quarn::FileItem& GrepTable::file(std::string_view rel) const {
  for (std::size_t i = 0; i < paths_.size(); ++i)
    if (paths_[i] == rel) return files_[i];
  throw std::out_of_range(std::string(rel));
}

std::string GrepTable::path_of(const quarn::FileItem* item) const {
  // item must point into files_; its distance from the start is the index into paths_.
  return paths_.at(static_cast<std::size_t>(item - files_.data()));
}

quarn::GrepOptions all_matches(quarn::GrepMode mode) {
  quarn::GrepOptions o;
  o.mode = mode;
  o.page_limit = std::numeric_limits<std::uint64_t>::max();
  o.smart_case = false;
  return o;
}

}  // namespace greptest
