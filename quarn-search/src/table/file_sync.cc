// The file table's store choice per record and its debug form.
// A record flagged as added reads its path from the overflow builder.
#include "quarn-search/src/table/file_sync.h"

#include <fmt/format.h>

#include "platform/text/src/utf8.h"

namespace quarn {

// A record flagged as overflow has its path in the overflow builder's store, and gets null when
// there is no builder. Every other record reads from the finished chunked store, which is itself
// null until one has been set.
const ChunkStore* FileSync::store_for(const FileItem& item) const {
  if (item.has_flag(file_flags::kOverflow)) return overflow_builder ? &overflow_builder->store() : nullptr;
  return chunked_paths.get();
}

// Folders follow the same choice, read from the plain flags byte.
const ChunkStore* FileSync::store_for(const DirItem& dir) const {
  if ((dir.flags & dir_flags::kOverflow) != 0) return overflow_builder ? &overflow_builder->store() : nullptr;
  return chunked_paths.get();
}

std::string debug_form(const FileSync& sync) {
  // Optionals and shared pointers alike print only whether they hold a value.
  auto present = [](const auto& p) { return p ? "Some(..)" : "None"; };
  std::string workdir =
      sync.git_workdir ? "Some(" + text::debug_quoted(text::to_valid_utf8(sync.git_workdir->native())) + ")" : "None";
  return fmt::format(
      "FileSync {{ git_workdir: {}, files: {} items, indexable_count: {}, base_count: {}, live_count: {}, "
      "dirs: {} items, overflow_builder: {}, bigram_index: {}, bigram_overlay: {}, chunked_paths: {} }}",
      workdir, sync.files.size(), sync.indexable_count, sync.base_count, sync.live_count, sync.dirs.size(),
      present(sync.overflow_builder), present(sync.bigram_index), present(sync.bigram_overlay),
      sync.chunked_paths ? fmt::format("Some({} chunks)", sync.chunked_paths->arena.size()) : "None");
}

}  // namespace quarn
