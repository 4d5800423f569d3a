// Batch sizes: fixed for a narrowed search, doubling for a broad one.
#include "quarn-search/src/grep/batches.h"

namespace quarn {

// Example: with 8 threads and a page of 600 out of 1000 files, 1200 >= 1000, so sizes start at 32
// and double up to 8192.
BatchSizer::BatchSizer(std::size_t threads, std::size_t page_count, std::size_t total_files)
    : size_(4 * threads),
      cap_(4 * threads),
      grow_(2 * page_count >= total_files || total_files == 0) {
  if (grow_) cap_ = std::max<std::size_t>(1024 * threads, 8192);
}

void BatchSizer::advance() {
  if (grow_) size_ = std::min(cap_, size_ * 2);
}

// Example: with 2 threads and 20 of 20 files, sizes 8 then 16 give {0, 8, 20}. A count of 0 gives
// {0}, which is no batch.
std::vector<std::size_t> batch_bounds(std::size_t threads, std::size_t count, std::size_t total_files) {
  BatchSizer sizer(threads, count, total_files);
  std::vector<std::size_t> bounds{0};
  while (bounds.back() < count) {
    bounds.push_back(std::min(count, bounds.back() + sizer.next()));
    sizer.advance();
  }
  return bounds;
}

}  // namespace quarn
