// glibc's malloc_trim: it gives back the free pages of every arena, not
// only the top of the main heap. Other allocators keep their own counsel.
#include "quarn-search/src/base/memory_release.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quarn {

void release_freed_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void release_freed_memory_after(std::size_t items) {
  if (items >= kReleaseAfterItems) release_freed_memory();
}

}  // namespace quarn
