// Per-item score rules for files and folders. Every sum saturates at the
// 32-bit limits, so extreme weights can never flip a total's sign.
#include "quarn-search/src/ranking/score.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "quarn-search/src/paths/simd_path.h"
#include "platform/text/src/utf8.h"

namespace quarn {

namespace {

constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();
// A path longer than this is never compared as the current file.
constexpr std::size_t kCurrentFileCompareLimit = 512;
// The alignment bonus reads no more than this many leading bytes of a path.
constexpr std::size_t kAlignmentWindow = 4096;

// Callers widen to 64 bits first, so the exact result fits before clamping: 3000000000 becomes
// 2147483647.
std::int32_t clamp_i64(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, kI32Min, kI32Max));
}

// The path's bytes from `from` up to `limit` (or its end).
void assemble(const ChunkedString& path, const ChunkStore& store, std::size_t from, std::size_t limit,
              std::string& out) {
  // Cleared first, so every early return leaves an empty buffer.
  out.clear();
  // The limit cuts the path: with byte_len 600 and limit 512, only the first 512 bytes are read.
  std::size_t len = std::min<std::size_t>(path.byte_len, limit);
  if (from >= len) return;
  // The whole file name goes through copy_file_name instead of copying the full path and erasing
  // its front.
  if (from == path.filename_offset && len == path.byte_len) {
    copy_file_name(path, store, out);
    return;
  }
  // Copies the path's prefix up to len and then drops the first `from` bytes.
  out.resize(len);
  copy_path_bytes(path, store, out.data(), len);
  out.erase(0, from);
}

// Where the match is taken to begin: its end minus (qlen - 1), or 0.
std::size_t match_start(const drelm::Match& m, std::size_t qlen) {
  // With m.end 10 and qlen 4 the match starts at 7; with m.end 2 the start clamps to 0; a query of
  // length 0 starts at m.end.
  std::size_t back = qlen == 0 ? 0 : qlen - 1;
  return m.end >= back ? m.end - back : 0;
}

bool is_current_file(const FuzzySearchContext& ctx, const ChunkedString& path, const ChunkStore& store,
                     std::string& buf) {
  if (!ctx.current_file) return false;
  // The cheap length checks come before any bytes are assembled.
  if (ctx.current_file->size() != path.byte_len || path.byte_len > kCurrentFileCompareLimit) return false;
  assemble(path, store, 0, kCurrentFileCompareLimit, buf);
  return buf == *ctx.current_file;
}

bool is_changed(const FileItem& file) {
  // A file without a git status never counts as changed.
  auto status = file.git_status();
  return status && (*status & 0x983u) != 0;
}

std::int32_t combo_boost(const FuzzySearchContext& ctx, const ChunkedString& path, const ChunkStore& store,
                         std::string& buf) {
  if (!ctx.combo_entry) return 0;
  // The entry path must end with the item's whole relative path: "proj/src/a.rs" ends with
  // "src/a.rs".
  std::string entry = text::to_valid_utf8(ctx.combo_entry->file_path.native());
  assemble(path, store, 0, path.byte_len, buf);
  if (!std::string_view(entry).ends_with(buf)) return 0;
  std::uint32_t count = ctx.combo_entry->open_count;
  // A minimum count of 0 gives a flat 1000, whatever the open count.
  if (ctx.min_combo_count == 0) return 1000;
  // Large counts or multipliers stop at the largest positive term rather
  // than wrapping into a negative one.
  std::uint64_t boost = count < ctx.min_combo_count ? std::uint64_t{count} * 5
                                                    : std::uint64_t{count} * ctx.combo_boost_multiplier;
  return static_cast<std::int32_t>(std::min<std::uint64_t>(boost, kI32Max));
}

std::int32_t alignment_bonus(std::int32_t s, std::string_view q, const ChunkedString& path, const ChunkStore& store,
                             std::string& buf) {
  // An empty query gets no bonus; this also keeps the division below from dividing by zero.
  if (q.empty()) return 0;
  assemble(path, store, 0, kAlignmentWindow, buf);
  std::size_t l = 0;
  while (l < q.size() && l < buf.size() && ascii_fold(q[q.size() - 1 - l]) == ascii_fold(buf[buf.size() - 1 - l])) ++l;
  std::int64_t pct = static_cast<std::int64_t>(l) * 100 / static_cast<std::int64_t>(q.size());
  // A query of 20 bytes with 12 agreeing bytes gives pct 60, so s = 200 yields 120; 10 agreeing
  // bytes give nothing, whatever the percentage.
  if (l < 11 || pct < 30) return 0;
  return clamp_i64(std::int64_t{s} * pct / 100);
}

// Compared byte for byte and case-sensitively.
constexpr std::array<std::string_view, 17> kEntryFiles = {
    "mod.rs",    "lib.rs",    "main.rs",   "index.js",    "index.jsx",   "index.ts",
    "index.tsx", "index.mjs", "index.cjs", "index.vue",   "__init__.py", "__main__.py",
    "main.go",   "main.c",    "index.php", "main.rb",     "index.rb",
};

// Whether the path's last byte ends some entry file name: most names are
// ruled out by one byte, without copying them out of their chunks.
bool may_be_entry_file(const ChunkedString& path, const ChunkStore& store) {
  // Built once, at compile time: an entry is true for each byte that ends some name, such as 's'
  // for "mod.rs".
  static constexpr auto kLast = [] {
    std::array<bool, 256> last{};
    for (std::string_view name : kEntryFiles) last[static_cast<unsigned char>(name.back())] = true;
    return last;
  }();
  if (path.byte_len == 0) return false;
  const std::size_t at = path.byte_len - 1u;
  // Reads the path's last byte in place, from the chunk at position at / kChunkSize of the path's
  // chunk list.
  const std::uint8_t* chunk = store.chunk_bytes(store.chunk_numbers[path.first + at / kChunkSize]);
  return kLast[chunk[at % kChunkSize]];
}

// A path's components in the platform's reading: a leading root, "." only
// at the start, ".." and names; empty pieces from doubled or trailing
// separators are not components.
struct Component {
  enum class Kind { Root, CurDir, ParentDir, Name } kind;
  std::string_view name;
  friend bool operator==(const Component&, const Component&) = default;
};

std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  std::size_t i = 0;
  // A leading "/" becomes the Root component and is skipped.
  if (!path.empty() && path[0] == '/') {
    out.push_back({Component::Kind::Root, {}});
    i = 1;
  }
  // The `<=` also visits the piece after the last separator; for "a/b/" that piece is empty and is
  // dropped.
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view piece = path.substr(i, j - i);
    if (piece == ".") {
      // "./a/./b" gives CurDir, a, b; after a root, "/./a" keeps no CurDir.
      if (out.empty()) out.push_back({Component::Kind::CurDir, {}});
    } else if (piece == "..") {
      out.push_back({Component::Kind::ParentDir, {}});
    } else if (!piece.empty()) {
      out.push_back({Component::Kind::Name, piece});
    }
    i = j + 1;
  }
  return out;
}

}  // namespace

std::string debug_string(const PaginationArgs& pagination) {
  return "PaginationArgs { offset: " + std::to_string(pagination.offset) + ", limit: " +
         std::to_string(pagination.limit) + " }";
}

std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  return clamp_i64(std::int64_t{a} + std::int64_t{b});
}

std::int32_t saturating_mul(std::int32_t a, std::int32_t b) {
  return clamp_i64(std::int64_t{a} * std::int64_t{b});
}

// n = 20 gives 5, n = 30 gives 7 capped to 6, n = 11 gives 2 and n = 12 gives 3.
std::uint16_t max_typos_for_length(std::size_t n) {
  std::size_t typos = n > 11 ? n / 4 : 2;
  return static_cast<std::uint16_t>(std::min<std::size_t>(typos, 6));
}

bool is_special_entry_file(std::string_view name) {
  return std::find(kEntryFiles.begin(), kEntryFiles.end(), name) != kEntryFiles.end();
}

std::int32_t distance_penalty(std::string_view current_file, std::string_view candidate) {
  std::vector<Component> dir = components(current_file);
  // Drops the current file's own name, leaving its folder; an empty current path leaves an empty
  // folder, which always gives 0.
  if (!dir.empty()) dir.pop_back();
  std::vector<Component> cand = components(candidate);
  std::size_t i = 0;
  while (i < dir.size() && i < cand.size() && dir[i] == cand[i]) ++i;
  if (i == dir.size()) return 0;
  // With current "src/a/b/x.rs" the folder is src, a, b; "src/c/y.rs" shares 1 component, so k = 2
  // and the penalty is -2.
  std::size_t k = dir.size() - i;
  return -static_cast<std::int32_t>(std::min<std::size_t>(k, 20));
}

ScoredItem score_file_item(const drelm::Match& m, std::size_t j, const FileItem& file,
                           const FuzzySearchContext& ctx, std::string_view q, bool path_like,
                           const ChunkStore& store, NameMatches& names, ScoreScratch& scratch) {
  FileScore score;
  const std::int32_t s = m.score;
  score.base_score = s;
  std::int32_t frecency = std::int32_t{file.access_frecency.load(std::memory_order_relaxed)} +
                          std::int32_t{file.modification_frecency.load(std::memory_order_relaxed)};
  // s = 200 with a summed frecency of 30 gives 60.
  score.frecency_boost = saturating_mul(s, frecency) / 100;
  // 15 percent of the base: s = 200 gives 30.
  score.git_status_boost = is_changed(file) ? s * 15 / 100 : 0;
  if (ctx.current_file) {
    assemble(file.path, store, 0, file.path.byte_len, scratch.path);
    score.distance_penalty = distance_penalty(*ctx.current_file, scratch.path);
  }

  const std::size_t qlen = q.size();
  const std::size_t name_offset = file.path.filename_offset;
  // Most hits never look at their name's bytes, only at its length.
  const std::size_t name_len = file.path.byte_len > name_offset ? file.path.byte_len - name_offset : 0;
  // The name's bytes are assembled only when a branch calls this.
  auto name = [&]() -> const std::string& {
    assemble(file.path, store, name_offset, file.path.byte_len, scratch.name);
    return scratch.name;
  };
  auto exact_filename = [&] {
    // Division comes before doubling: s = 203 gives 2 * 40 = 80.
    score.filename_bonus = 2 * (s / 5);
    score.match_type = match_type::kExactFilename;
    score.exact_match = true;
  };
  // s = 120 gives 20, and any s of 186 or more gives the cap of 30.
  const std::int32_t fuzzy_name_bonus = std::min(s / 6, 30);
  score.exact_match = m.exact;
  // The match begins inside the name: it is an exact filename only when the name has the query's
  // length and equals it ignoring ASCII case.
  if (match_start(m, qlen) >= name_offset) {
    if (name_len == qlen && eq_ignore_ascii_case(name(), q)) {
      exact_filename();
    } else {
      score.filename_bonus = fuzzy_name_bonus;
      score.match_type = match_type::kFuzzyFilename;
    }
  } else if (names.cursor < names.matches.size() &&
             names.index_map[names.matches[names.cursor].index] == j) {
    const drelm::Match& nm = names.matches[names.cursor++];
    if (nm.exact) {
      exact_filename();
    } else {
      // The name score counts up to 16 per query byte: with qlen 5 the cap is 80, and a name score
      // of 40 earns half the fuzzy bonus.
      std::int64_t cap = 16 * static_cast<std::int64_t>(qlen);
      std::int64_t got = std::min<std::int64_t>(cap, nm.score);
      score.filename_bonus = cap == 0 ? 0 : clamp_i64(fuzzy_name_bonus * got / cap);
      score.match_type = match_type::kFuzzyFilename;
    }
  } else {
    // The 5 to 11 byte range covers every name in the table, and the one-byte test rules most
    // names out before their bytes are copied.
    if (name_len >= 5 && name_len <= 11 && may_be_entry_file(file.path, store) && is_special_entry_file(name())) {
      score.filename_bonus = s / 20;
      score.special_filename_bonus = s / 20;
    }
    score.match_type = m.exact ? match_type::kExactPath : match_type::kFuzzyPath;
  }

  // A quarter of the base is taken off the file that is already open.
  if (is_current_file(ctx, file.path, store, scratch.path)) score.current_file_penalty = -(s / 4);
  score.combo_match_boost = combo_boost(ctx, file.path, store, scratch.path);
  // Only queries that hold a separator get this bonus.
  if (path_like) score.path_alignment_bonus = alignment_bonus(s, q, file.path, store, scratch.path);

  // The sum is clamped after each addition, so no partial total wraps.
  std::int32_t total = saturating_add(s, score.git_status_boost);
  total = saturating_add(total, score.frecency_boost);
  total = saturating_add(total, score.distance_penalty);
  total = saturating_add(total, score.filename_bonus);
  total = saturating_add(total, score.current_file_penalty);
  total = saturating_add(total, score.combo_match_boost);
  total = saturating_add(total, score.path_alignment_bonus);
  score.total = total;
  return {&file, score};
}

ScoredDirItem score_dir_item(const drelm::Match& m, const DirItem& dir, const FuzzySearchContext& ctx,
                             std::string_view q, const ChunkStore& store, ScoreScratch& scratch) {
  FileScore score;
  const std::int32_t s = m.score;
  score.base_score = s;
  score.frecency_boost = saturating_mul(s, dir.frecency.load(std::memory_order_relaxed)) / 100;
  if (ctx.current_file) {
    assemble(dir.path, store, 0, dir.path.byte_len, scratch.path);
    score.distance_penalty = distance_penalty(*ctx.current_file, scratch.path);
  }
  score.exact_match = m.exact;
  // A match that starts before the folder's own name counts as a path match.
  if (match_start(m, q.size()) < dir.dirname_offset) {
    score.match_type = m.exact ? match_type::kExactPath : match_type::kFuzzyPath;
  } else {
    assemble(dir.path, store, dir.dirname_offset, dir.path.byte_len, scratch.name);
    // The stored name keeps its trailing separator; "main" and "main/" both
    // name the folder main exactly.
    std::string_view name = scratch.name;
    if (!name.empty() && (name.back() == '/' || name.back() == '\\') && q.size() + 1 == name.size())
      name.remove_suffix(1);
    if (eq_ignore_ascii_case(name, q)) {
      score.filename_bonus = 2 * (s / 5);
      score.match_type = match_type::kExactDirname;
      score.exact_match = true;
    } else {
      // Unlike the file rule, this fuzzy bonus has no cap of 30.
      score.filename_bonus = s / 6;
      score.match_type = match_type::kFuzzyDirname;
    }
  }
  std::int32_t total = saturating_add(s, score.frecency_boost);
  total = saturating_add(total, score.distance_penalty);
  total = saturating_add(total, score.filename_bonus);
  score.total = total;
  return {&dir, score};
}

std::optional<ScoredItem> frecency_only_score(const FileItem& file, const FuzzySearchContext& ctx,
                                              const ChunkStore& store, ScoreScratch& scratch) {
  // A removed file produces no hit.
  if (file.is_removed()) return std::nullopt;
  FileScore score;
  // Modification weighs four times access: access 10 with modification 5 gives 30.
  std::int32_t f = std::int32_t{file.access_frecency.load(std::memory_order_relaxed)} +
                   4 * std::int32_t{file.modification_frecency.load(std::memory_order_relaxed)};
  score.frecency_boost = f;
  score.git_status_boost = is_changed(file) ? f * 15 / 100 : 0;
  // The penalty cancels the frecency, so a current file keeps only its git boost: f = 30 on a
  // changed file totals 30 + 4 - 30 = 4.
  if (is_current_file(ctx, file.path, store, scratch.path)) score.current_file_penalty = -f;
  score.total = saturating_add(saturating_add(f, score.git_status_boost), score.current_file_penalty);
  score.match_type = match_type::kFrecency;
  return ScoredItem{&file, score};
}

}  // namespace quarn
