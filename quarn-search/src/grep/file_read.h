// Reading one candidate's content for a search: exactly its indexed size,
// into a buffer the worker reuses, and only from a regular file.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "quarn-search/src/index/file_picker.h"
#include "quarn-search/src/paths/chunk_store.h"
#include "quarn-search/src/table/records.h"

namespace quarn {

// A growable byte buffer whose new space is not cleared: every byte the
// reader hands out was read from the file.
class ReadBuffer {
 public:
  explicit ReadBuffer(std::size_t capacity = 65536);
  char* prepare(std::size_t size);
  std::size_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
};

// The file's bytes, or nothing when it is binary, empty, larger than the
// budget's max_file_size, has a path too long for a 4096-byte buffer, is not
// a regular file, or cannot be read in full. A file that grew since it was
// indexed is read only up to its indexed size; one that shrank is skipped.
// The file is opened non-blocking, so a FIFO put in its place cannot stall.
std::optional<std::string_view> read_file_for_grep(const FileItem& item, ReadBuffer& buffer, const ChunkStore& store,
                                                   std::string_view base, const ContentCacheBudget& budget);

// base + separator + path fits the path buffer with its terminating NUL.
bool absolute_path_fits(const ChunkedString& path, std::string_view base);

}  // namespace quarn
