// Handing freed memory back to the system after work that freed a lot: a
// rescan's old table, a whole repository's statuses.
#pragma once

#include <cstddef>

namespace quarn {

// Past this many files a table, or a status map, leaves enough freed memory
// in the allocator's arenas to be worth a trim.
inline constexpr std::size_t kReleaseAfterItems = 16384;

// Returns the allocator's free pages to the system: without it they stay
// resident for the rest of the session. Safe on any thread, under no lock.
void release_freed_memory();

// release_freed_memory when `items` reaches kReleaseAfterItems.
void release_freed_memory_after(std::size_t items);

}  // namespace quarn
