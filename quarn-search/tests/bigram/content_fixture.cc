// The fixture writes every file before the records exist, so a build sees
// the tree whole; names are numbered to keep table order.
#include "quarn-search/tests/bigram/content_fixture.h"

#include <fmt/format.h>

#include <bit>

namespace bigramtest {

ContentTree::ContentTree(const std::vector<FixtureFile>& files) {
  auto builder = quarn::ChunkedPathStoreBuilder::with_capacity(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FixtureFile& entry = files[i];
    std::string rel = fmt::format("f{:05}.txt", i);
    // Missing entries still get a record and a path, so the build meets a file whose read fails.
    if (!entry.missing) dir_.write(rel, entry.content);
    quarn::FileItem item;
    // A claimed size overrides the content's length, so a record can disagree with the bytes on
    // disk.
    item.size.store(entry.size.value_or(entry.content.size()));
    item.path = builder.push(rel, 0);
    if (entry.binary) item.set_flag(quarn::file_flags::kBinary);
    items_.push_back(item);
  }
  arena_ = std::move(builder).finish();
}

namespace {
std::vector<FixtureFile> entries_of(const std::vector<std::string>& contents) {
  std::vector<FixtureFile> entries;
  for (const std::string& c : contents) entries.push_back(FixtureFile{c});
  return entries;
}
}  // namespace

ContentTree::ContentTree(const std::vector<std::string>& contents) : ContentTree(entries_of(contents)) {}

// Item i of the table is file i, the bit position that files_of reports.
quarn::BigramFilter ContentTree::build() { return quarn::build_bigram_index(items_, base(), *arena_); }

std::vector<std::size_t> files_of(std::span<const std::uint64_t> words) {
  std::vector<std::size_t> out;
  for (std::size_t w = 0; w < words.size(); ++w) {
    // Clearing the lowest set bit each pass yields files in ascending order: word 1 holding 0b101
    // gives files 64 and 66.
    for (std::uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
      out.push_back(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
    }
  }
  return out;
}

std::vector<std::size_t> files_of(const quarn::CandidateSet& set) { return files_of(set.words()); }

// Takes a two-character literal; each byte goes through uint8_t so that bytes above 127 are not
// sign-extended before pair_code.
std::uint16_t code(const char (&pair)[3]) {
  return quarn::pair_code(static_cast<std::uint8_t>(pair[0]), static_cast<std::uint8_t>(pair[1]));
}

}  // namespace bigramtest
