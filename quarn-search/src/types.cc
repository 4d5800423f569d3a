// The chunked path store, the path writers, the file lookup, the record
// builders and the binary tests of a picker's file table.
#include "quarn-search/src/types.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/log/src/log.h"
#include "platform/text/src/utf8.h"

#include <fmt/format.h>

namespace quarn {
namespace {

constexpr std::string_view kTypesTarget = "quarn_search::types";

// Matched exactly against the text after the last dot, so "PNG" does not match "png". std::find
// scans the list linearly.
constexpr std::array<std::string_view, 148> kBinaryExtensions = {
    "png",       "jpg",         "jpeg",        "gif",        "bmp",         "ico",        "webp",
    "tiff",      "tif",         "avif",        "heic",       "heif",        "jxl",        "jp2",
    "j2k",       "psd",         "icns",        "cur",        "cr2",         "nef",        "dng",
    "tga",       "rgbe",        "hdr",         "exr",        "dds",         "ktx",        "ktx2",
    "pvr",       "astc",        "ai",          "webarchive", "mhtml",       "mp4",        "avi",
    "mov",       "wmv",         "mkv",         "mp3",        "wav",         "flac",       "ogg",
    "m4a",       "aac",         "webm",        "flv",        "mpg",         "mpeg",       "wma",
    "opus",      "pcm",         "reapeaks",    "zip",        "tar",         "gz",         "bz2",
    "xz",        "7z",          "rar",         "zst",        "lz4",         "lzma",       "cab",
    "cpio",      "jsonlz4",     "deb",         "rpm",        "apk",         "dmg",        "msi",
    "iso",       "nupkg",       "whl",         "egg",        "appimage",    "flatpak",    "crx",
    "pak",       "exe",         "dll",         "so",         "dylib",       "lib",        "bin",
    "elf",       "pdf",         "doc",         "docx",       "xls",         "xlsx",       "ppt",
    "pptx",      "db",          "sqlite",      "sqlite3",    "mdb",         "sqlite-wal", "sqlite-shm",
    "sqlite3-wal", "sqlite3-shm", "db-wal",    "db-shm",     "ldb",         "ttf",        "otf",
    "woff",      "woff2",       "eot",         "class",      "pyc",         "pyo",        "wasm",
    "dex",       "jar",         "war",         "cmi",        "cmt",         "cmti",       "cmx",
    "nib",       "swiftdeps",   "swiftdeps~",  "swiftdoc",   "swiftmodule", "swiftsourceinfo", "npy",
    "npz",       "h5",          "hdf5",        "pt",         "onnx",        "safetensors", "tfrecord",
    "tflite",    "gguf",        "ggml",        "joblib",     "glb",         "blend",      "blp",
    "dia",       "bcmap",       "pb",          "parquet",    "arrow",       "suo",        "a",
    "o",
};

// Device names that Windows reserves as file stems, compared without regard to ASCII case.
constexpr std::array<std::string_view, 22> kReservedNames = {
    "AUX",  "NUL",  "PRN",  "CON",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

// The view covers only the bytes actually copied, so a path longer than limit comes back
// truncated.
std::string_view assemble(const ChunkedString& path, const ChunkStore& store, char* buf, std::size_t limit) {
  return {buf, copy_path_bytes(path, store, buf, limit)};
}

// The file name slice of a stored path, through a 4096-byte buffer.
std::string_view stored_file_name(const ChunkedString& path, const ChunkStore& store, PathBuffer& buf) {
  std::string_view whole = assemble(path, store, buf.data(), buf.size());
  // An offset at or past the assembled length, as with a truncated path, gives an empty name
  // instead of an out-of-range substring.
  if (path.filename_offset >= whole.size()) return {};
  return whole.substr(path.filename_offset);
}

// Only ASCII letters are folded; every other byte, UTF-8 bytes included, must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool is_reserved_stem(std::string_view name) {
  // The stem is everything before the first dot, with trailing dots and spaces trimmed: "com1
  // .log" gives "com1 ", trimmed to "com1", which matches COM1.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && (stem.back() == '.' || stem.back() == ' ')) stem.remove_suffix(1);
  return std::any_of(kReservedNames.begin(), kReservedNames.end(),
                     [&](std::string_view r) { return ascii_iequal(stem, r); });
}

bool is_safe_windows_name(std::string_view name) {
  if (name.empty()) return false;
  auto units = text::utf16_length(name);
  // Length is counted in UTF-16 units, not bytes, and a name whose length cannot be measured is
  // rejected. For example, 200 three-byte BMP characters make 600 bytes but only 200 units, so the
  // name passes.
  if (!units || *units > 255) return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 32) return false;
    if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) return false;
  }
  // A trailing space or dot is rejected here even though is_reserved_stem would trim it, so "CON."
  // fails before the reserved check.
  if (name.back() == ' ' || name.back() == '.') return false;
  return !is_reserved_stem(name);
}

std::optional<FileMetadata> read_metadata(const std::filesystem::path& path) {
  struct stat st{};
  // stat follows symbolic links, so a link reports its target's size and time, and a dangling link
  // gives nullopt.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileMetadata meta;
  // A negative st_size is clamped to zero.
  meta.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  // Only whole seconds are kept; the nanosecond part of st_mtim is dropped.
  meta.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec)));
  return meta;
}

}  // namespace

// Only the first 16 bytes of the chunk feed the hash, as two 8-byte words. ChunkDedup::find still
// confirms a match with a full chunk comparison, so chunks that hash alike are kept apart.
std::size_t ChunkHash::operator()(const Chunk& chunk) const {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  std::memcpy(&lo, chunk.bytes.data(), 8);
  std::memcpy(&hi, chunk.bytes.data() + 8, 8);
  std::uint64_t h = lo * 0x9E3779B97F4A7C15ull ^ (hi + 0xC2B2AE3D27D4EB4Full) * 0x165667B19E3779F9ull;
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  return static_cast<std::size_t>(h ^ (h >> 32));
}

// Slot counts stay powers of two starting at 16, so a probe can wrap with a mask. For example, 100
// entries need at least 200 slots, which gives 256.
void ChunkDedup::reserve(std::size_t entries, const ChunkArena& arena) {
  // At most half the slots are used.
  std::size_t slots = 16;
  while (slots < entries * 2) slots *= 2;
  // reserve never shrinks the table; a request smaller than the current size is ignored.
  if (slots > slots_.size()) grow(arena, slots);
}

// Probes linearly from the hash's slot until it finds a match or an empty slot. The load is kept
// at or below one half, so an empty slot always exists and the loop ends.
std::optional<std::uint32_t> ChunkDedup::find(const Chunk& chunk, const ChunkArena& arena) const {
  if (slots_.empty()) return std::nullopt;
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = ChunkHash{}(chunk) & mask;; i = (i + 1) & mask) {
    std::uint32_t n = slots_[i];
    if (n == kEmpty) return std::nullopt;
    // Slots hold only chunk numbers, so the candidate is fetched from the arena and compared in
    // full.
    if (arena[n] == chunk) return n;
  }
}

void ChunkDedup::insert(const Chunk& chunk, std::uint32_t number, const ChunkArena& arena) {
  // Grows before an insert would pass half full: with 16 slots and 8 entries, (8 + 1) * 2 = 18 >
  // 16, so the table doubles to 32. An empty table starts at 16 slots.
  if ((count_ + 1) * 2 > slots_.size()) grow(arena, std::max<std::size_t>(16, slots_.size() * 2));
  std::size_t mask = slots_.size() - 1;
  // insert does not look for an equal chunk already present; push calls find first, so each
  // distinct chunk is inserted once.
  std::size_t i = ChunkHash{}(chunk) & mask;
  while (slots_[i] != kEmpty) i = (i + 1) & mask;
  slots_[i] = number;
  ++count_;
}

// Rehashes every stored number by recomputing its chunk's hash from the arena, because the slots
// keep no hash. The arena must therefore hold every number found in the table.
void ChunkDedup::grow(const ChunkArena& arena, std::size_t slots) {
  std::vector<std::uint32_t> old = std::move(slots_);
  slots_.assign(slots, kEmpty);
  std::size_t mask = slots - 1;
  for (std::uint32_t n : old) {
    if (n == kEmpty) continue;
    std::size_t i = ChunkHash{}(arena[n]) & mask;
    while (slots_[i] != kEmpty) i = (i + 1) & mask;
    slots_[i] = n;
  }
}

// Reserves room for four chunks per expected path in the arena, the number list and the dedup
// table.
ChunkedPathStoreBuilder ChunkedPathStoreBuilder::with_capacity(std::size_t n) {
  ChunkedPathStoreBuilder b;
  b.store_.arena.reserve(4 * n);
  b.store_.chunk_numbers.reserve(4 * n);
  b.chunk_dedup_.reserve(4 * n, b.store_.arena);
  return b;
}

ChunkedString ChunkedPathStoreBuilder::push(std::string_view path, std::uint16_t filename_offset) {
  // byte_len is 16 bits wide, so a longer path is cut to 65535 bytes; filename_offset is stored as
  // given.
  if (path.size() > 0xFFFF) path = path.substr(0, 0xFFFF);
  ChunkedString s;
  // first indexes chunk_numbers, where this path's numbers are appended in order. A path of L
  // bytes takes L / kChunkSize numbers rounded up, and an empty path takes none.
  s.first = static_cast<std::uint32_t>(store_.chunk_numbers.size());
  s.byte_len = static_cast<std::uint16_t>(path.size());
  s.filename_offset = filename_offset;
  for (std::size_t at = 0; at < path.size(); at += kChunkSize) {
    Chunk chunk;
    std::size_t n = std::min(kChunkSize, path.size() - at);
    std::memcpy(chunk.bytes.data(), path.data() + at, n);
    // Identical chunks from any path pushed into this builder share one arena entry. A
    // chunk-aligned prefix that several paths share therefore costs each of them a chunk number
    // but no new bytes.
    std::optional<std::uint32_t> number = chunk_dedup_.find(chunk, store_.arena);
    if (!number) {
      // A new chunk's number is its index in the arena, taken before the push.
      number = static_cast<std::uint32_t>(store_.arena.size());
      store_.arena.push_back(chunk);
      chunk_dedup_.insert(chunk, *number, store_.arena);
    }
    store_.chunk_numbers.push_back(*number);
  }
  return s;
}

// Consumes the builder. No more paths can be pushed, so the dedup table is dropped, and the
// reserved room is released before the store becomes shared and immutable.
std::shared_ptr<const ChunkStore> ChunkedPathStoreBuilder::finish() && {
  chunk_dedup_ = {};
  store_.arena.shrink_to_fit();
  store_.chunk_numbers.shrink_to_fit();
  return std::make_shared<const ChunkStore>(std::move(store_));
}

std::size_t copy_path_bytes(const ChunkedString& path, const ChunkStore& store, char* out, std::size_t limit) {
  // Copies at most limit bytes. Of the last chunk, only the bytes that belong to the path are
  // copied.
  std::size_t total = std::min<std::size_t>(path.byte_len, limit);
  const std::uint32_t* numbers = store.chunk_numbers.data() + path.first;
  for (std::size_t at = 0, i = 0; at < total; at += kChunkSize, ++i) {
    std::memcpy(out + at, store.chunk_bytes(numbers[i]), std::min(kChunkSize, total - at));
  }
  return total;
}

std::string path_text(const ChunkedString& path, const ChunkStore& store) {
  // Sized to byte_len, so the whole path is returned.
  std::string out(path.byte_len, '\0');
  copy_path_bytes(path, store, out.data(), out.size());
  return out;
}

// An overflow-flagged record reads from the builder's store, and gets null without a builder;
// every other record reads from the finished store.
const ChunkStore* FileSync::store_for(const FileItem& item) const {
  if (item.has_flag(file_flags::kOverflow)) return overflow_builder ? &overflow_builder->store() : nullptr;
  return chunked_paths.get();
}

const ChunkStore* FileSync::store_for(const DirItem& dir) const {
  if ((dir.flags & dir_flags::kOverflow) != 0) return overflow_builder ? &overflow_builder->store() : nullptr;
  return chunked_paths.get();
}

// A 2097152-byte text file is indexable, one byte more is not, and an empty or binary-flagged file
// never is.
bool is_indexable(const FileItem& item) {
  std::uint64_t size = item.size.load(std::memory_order_relaxed);
  return !item.has_flag(file_flags::kBinary) && size >= 1 && size <= kMaxIndexableSize;
}

std::size_t write_absolute_path(const ChunkedString& path, const ChunkStore& store, std::string_view base,
                                PathBuffer& buf, char separator) {
  // base is clipped to the buffer, and a separator is added only when base is non-empty and does
  // not already end in one. Base "/r" with path "src/a.c" gives "/r/src/a.c", length 10, and base
  // "/r/" gives the same.
  std::size_t len = std::min(base.size(), buf.size());
  std::memcpy(buf.data(), base.data(), len);
  if (!base.empty() && base.back() != separator && len < buf.size()) buf[len++] = separator;
  // The returned length never exceeds the buffer size. It equals the size when the result was
  // clipped, which read_file_content treats as failure.
  return len + copy_path_bytes(path, store, buf.data() + len, buf.size() - len);
}

std::size_t write_absolute_path(const FileItem& item, const ChunkStore& store, std::string_view base,
                                PathBuffer& buf, char separator) {
  return write_absolute_path(item.path, store, base, buf, separator);
}

// The name is empty when the offset lies past the assembled bytes.
void write_file_name(const ChunkedString& path, const ChunkStore& store, std::string& out) {
  PathBuffer buf;
  out.assign(stored_file_name(path, store, buf));
}

void write_dir_prefix(const FileItem& item, const ChunkStore& store, std::string& out) {
  PathBuffer buf;
  std::string_view whole = assemble(item.path, store, buf.data(), buf.size());
  // The prefix keeps its trailing separator: "src/a.c" with offset 4 gives "src/".
  out.assign(whole.substr(0, std::min<std::size_t>(item.path.filename_offset, whole.size())));
}

void write_dir_name(const DirItem& dir, const ChunkStore& store, std::string& out) {
  out.clear();
  // An offset at or past the path's length, as for the base folder "" with offset 0, leaves out
  // empty.
  if (dir.dirname_offset >= dir.path.byte_len) return;
  PathBuffer buf;
  std::string_view whole = assemble(dir.path, store, buf.data(), buf.size());
  // A second check against the assembled length covers a path clipped by the buffer.
  if (dir.dirname_offset < whole.size()) out.assign(whole.substr(dir.dirname_offset));
}

// Matches base against path component by component, skipping empty components on both sides, such
// as the one after a trailing separator. What is left is joined with kSeparator: "/r/src/a.c"
// under "/r" gives "src/a.c", and a path equal to base gives "".
std::optional<std::string> strip_base(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto p = path.begin();
  for (const auto& b : base) {
    if (b.empty()) continue;
    while (p != path.end() && p->empty()) ++p;
    // Purely lexical: no links are resolved, so a base reached through a link does not match its
    // resolved form.
    if (p == path.end() || *p != b) return std::nullopt;
    ++p;
  }
  std::string rest;
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;
    if (!rest.empty()) rest += kSeparator;
    rest += p->native();
  }
  return rest;
}

std::optional<std::string> relative_path_in_base(const std::filesystem::path& path,
                                                 const std::filesystem::path& base) {
  // The whole path is canonicalized first, and its remainder counts only if it is valid UTF-8.
  if (auto canonical = canonicalize_path(path)) {
    if (auto rest = strip_base(*canonical, base); rest && text::is_valid_utf8(*rest)) return rest;
  }
  // When the path itself cannot be resolved, as for a file that no longer exists, the parent is
  // canonicalized instead and the file name is joined back on.
  std::filesystem::path parent = path.parent_path();
  std::filesystem::path name = path.filename();
  if (parent.empty() || name.empty()) return std::nullopt;
  auto canonical_parent = canonicalize_path(parent);
  if (!canonical_parent) return std::nullopt;
  auto rest = strip_base(*canonical_parent, base);
  if (!rest) return std::nullopt;
  // A parent equal to base yields just the name, with no leading separator.
  std::string joined = rest->empty() ? name.native() : *rest + kSeparator + name.native();
  if (!text::is_valid_utf8(joined)) return std::nullopt;
  return joined;
}

std::optional<std::size_t> find_file_index(const FileSync& sync, const std::filesystem::path& path,
                                           const std::filesystem::path& base) {
  std::string relative;
  if (auto rest = strip_base(path, base)) {
    relative = text::to_valid_utf8(*rest);
  } else if (auto in_base = relative_path_in_base(path, base)) {
    relative = std::move(*in_base);
  } else {
    return std::nullopt;
  }

  // Splits at the last '/' or '\\': "src/lib/a.c" gives folder "src/lib/" and name "a.c", and a
  // bare name gets folder "", the base's.
  std::size_t cut = relative.find_last_of("/\\");
  std::size_t name_at = cut == std::string::npos ? 0 : cut + 1;
  std::string_view folder = std::string_view(relative).substr(0, name_at);
  std::string_view name = std::string_view(relative).substr(name_at);

  // Base items: folder by binary search, then the name within each run.
  std::optional<std::uint32_t> dir_index;
  {
    std::size_t lo = 0;
    std::size_t hi = sync.dirs.size();
    PathBuffer buf;
    while (lo < hi) {
      std::size_t mid = lo + (hi - lo) / 2;
      const DirItem& dir = sync.dirs[mid];
      const ChunkStore* store = sync.store_for(dir);
      // A folder whose store is missing stops the search without a match.
      if (store == nullptr) break;
      int c = assemble(dir.path, *store, buf.data(), buf.size()).compare(folder);
      if (c == 0) {
        dir_index = static_cast<std::uint32_t>(mid);
        break;
      }
      if (c < 0) lo = mid + 1; else hi = mid;
    }
  }
  if (dir_index && sync.chunked_paths) {
    const ChunkStore& store = *sync.chunked_paths;
    std::size_t base_count = std::min(sync.base_count, sync.files.size());
    std::size_t indexable = std::min(sync.indexable_count, base_count);
    // Orders by parent index first and then by name bytes, matching each base run. Names are
    // assembled only inside the target folder's run.
    auto search = [&](std::size_t lo, std::size_t hi) -> std::optional<std::size_t> {
      PathBuffer buf;
      while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        const FileItem& item = sync.files[mid];
        int c;
        if (item.parent_dir != *dir_index) {
          c = item.parent_dir < *dir_index ? -1 : 1;
        } else {
          c = stored_file_name(item.path, store, buf).compare(name);
        }
        if (c == 0) return mid;
        if (c < 0) lo = mid + 1; else hi = mid;
      }
      return std::nullopt;
    };
    // The indexable items and the other base items are separately sorted runs, so each gets its
    // own search.
    if (auto hit = search(0, indexable)) return hit;
    if (auto hit = search(indexable, base_count)) return hit;
  }

  // Added items: linear, through a short buffer.
  std::array<char, kOverflowLookupSize> buf;
  std::size_t end = sync.files.size();
  for (std::size_t i = sync.base_count; i < end; ++i) {
    const FileItem& item = sync.files[i];
    // The length test skips most items without copying their bytes.
    if (item.path.byte_len != relative.size()) continue;
    const ChunkStore* store = sync.store_for(item);
    if (store == nullptr) continue;
    if (assemble(item.path, *store, buf.data(), buf.size()) == relative) return i;
  }
  return std::nullopt;
}

// Builds a relative path from components alone, with no disk access. An absolute path under a
// relative base is returned whole, and a relative path under an absolute base has no answer.
std::optional<std::filesystem::path> relative_path_between(const std::filesystem::path& path,
                                                           const std::filesystem::path& base) {
  if (path.is_absolute() != base.is_absolute()) {
    if (path.is_absolute()) return path;
    return std::nullopt;
  }
  auto components = [](const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p) {
      if (!c.empty()) out.push_back(c.native());
    }
    return out;
  };
  std::vector<std::string> ps = components(path);
  std::vector<std::string> bs = components(base);
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::size_t j = 0;
  // Common leading components are dropped while out is still empty, and what remains of base turns
  // into "..". "/a/b/c" from "/a" gives "b/c", "/a/x" from "/a/b" gives "../x", and "/a" from
  // "/a/b" gives "..".
  while (true) {
    bool has_p = i < ps.size();
    bool has_b = j < bs.size();
    if (!has_p && !has_b) break;
    if (has_p && !has_b) {
      for (; i < ps.size(); ++i) out.push_back(ps[i]);
      break;
    }
    if (!has_p) {
      out.push_back("..");
      ++j;
      continue;
    }
    const std::string& a = ps[i];
    const std::string& b = bs[j];
    if (out.empty() && a == b) {
      ++i;
      ++j;
    } else if (b == ".") {
      out.push_back(a);
      ++i;
      ++j;
    } else if (b == "..") {
      return std::nullopt;
    } else {
      for (; j < bs.size(); ++j) out.push_back("..");
      for (; i < ps.size(); ++i) out.push_back(ps[i]);
      break;
    }
  }
  // Components are joined with kSeparator; identical paths give an empty path.
  std::string joined;
  for (std::string_view c : out) {
    if (!joined.empty()) joined += kSeparator;
    joined += c;
  }
  return std::filesystem::path(joined);
}

// Only the file name's last extension counts: "a.tar.gz" checks "gz", and ".png" has a leading dot
// only, so it has no extension.
bool is_binary_extension(std::string_view path) {
  // Where kSeparator is '/', a backslash is part of the name; elsewhere both separators split.
  std::size_t cut = path.find_last_of(kSeparator == '/' ? std::string_view("/") : std::string_view("/\\"));
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  // The longest listed extension, "swiftsourceinfo", is 15 bytes, so anything longer skips the
  // scan.
  if (ext.empty() || ext.size() > 15 || !text::is_valid_utf8(ext)) return false;
  return std::find(kBinaryExtensions.begin(), kBinaryExtensions.end(), ext) != kBinaryExtensions.end();
}

// The offset lies just past the last '/' or '\\', capped to fit 16 bits: "src/a.c" gives 4 and
// "a.c" gives 0.
std::uint16_t filename_offset_of(std::string_view relative_path) {
  std::size_t cut = relative_path.find_last_of("/\\");
  if (cut == std::string_view::npos) return 0;
  return static_cast<std::uint16_t>(std::min<std::size_t>(cut + 1, 0xFFFF));
}

// Size and time come from metadata when it is given; without it both stay 0. The relative path is
// returned beside the record for the caller to push into a store.
BuiltFileItem file_item_from_entry(const std::filesystem::path& entry, const std::filesystem::path& base,
                                   std::optional<std::uint32_t> git_status,
                                   const std::optional<FileMetadata>& metadata) {
  BuiltFileItem built;
  FileItem& item = built.item;
  if (metadata) {
    item.size.store(metadata->size, std::memory_order_relaxed);
    if (metadata->modified) {
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(metadata->modified->time_since_epoch()).count();
      // Times before the epoch become 0.
      item.modified = secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
    }
  }
  auto relative = relative_path_between(entry, base);
  // When no relative form exists, the entry's own path is kept, made valid UTF-8.
  built.relative_path = text::to_valid_utf8(relative ? relative->native() : entry.native());
  built.filename_offset = filename_offset_of(built.relative_path);
  // Here the flag comes from the extension alone; detect_binary_content can set the same flag from
  // the bytes.
  if (is_binary_extension(entry.native())) item.set_flag(file_flags::kBinary);
  // nullopt stores kNoGitStatus, the state that offer_git_status can still replace.
  item.set_git_status(git_status);
  return built;
}

BuiltFileItem build_file_item(const std::filesystem::path& path, const std::filesystem::path& base,
                              std::optional<std::uint32_t> git_status) {
  // read_metadata uses stat, so links are followed and a missing file leaves size and time at 0.
  return file_item_from_entry(path, base, git_status, read_metadata(path));
}

// Reads until the first NUL byte or end of file. An item recorded as empty, or an empty buffer, is
// never read.
void detect_binary_content(FileItem& item, const std::filesystem::path& path, std::span<char> buffer) {
  if (item.size.load(std::memory_order_relaxed) == 0 || buffer.empty()) return;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    logging::error(kTypesTarget, "Failed to open indexed file", {{"path", text::to_valid_utf8(path.native())}});
    return;
  }
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      logging::error(kTypesTarget, "Failed to read file chunk", {{"e", std::strerror(errno)}});
      break;
    }
    if (n == 0) break;
    if (std::memchr(buffer.data(), 0, static_cast<std::size_t>(n)) != nullptr) {
      item.set_flag(file_flags::kBinary);
      break;
    }
  }
  ::close(fd);
}

std::size_t read_file_content(const FileItem& item, const ChunkStore& store, std::string_view base,
                              std::span<char> buffer) {
  PathBuffer path;
  std::size_t len = write_absolute_path(item, store, base, path);
  // A path that fills the whole buffer leaves no room for the terminating NUL, so it counts as a
  // failure.
  if (len >= path.size()) return 0;
  path[len] = '\0';
  int fd = ::open(path.data(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A read error throws away bytes already read, so callers get 0 rather than a partial
      // prefix.
      filled = 0;
      break;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return filled;
}

std::expected<std::filesystem::path, std::error_code> canonicalize_path(const std::filesystem::path& path) {
  // realpath resolves links and relative parts, and fails when any component does not exist. The
  // buffer it allocates is freed once copied into the result.
  char* resolved = ::realpath(path.c_str(), nullptr);
  // errno is carried out as a system-category error code.
  if (resolved == nullptr) return std::unexpected(std::error_code(errno, std::system_category()));
  std::filesystem::path out(resolved);
  std::free(resolved);
  return out;
}

// Drops the "\\?\" prefix only when the rest is a plain drive path whose names are valid without
// it: "\\?\C:\src\a.c" becomes "C:\src\a.c". Any other input is returned unchanged.
std::string simplify_verbatim_path(std::string_view verbatim) {
  std::string keep(verbatim);
  constexpr std::string_view kPrefix = "\\\\?\\";
  if (!verbatim.starts_with(kPrefix)) return keep;
  std::string_view rest = verbatim.substr(kPrefix.size());
  // A drive prefix "X:" followed by the root; "\\?\UNC\..." never qualifies.
  if (rest.size() < 3) return keep;
  char drive = rest[0];
  bool letter = (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
  if (!letter || rest[1] != ':' || rest[2] != '\\') return keep;
  auto total = text::utf16_length(verbatim);
  // The whole verbatim string, prefix included, must fit in 260 UTF-16 units.
  if (!total || *total > 260) return keep;
  std::string_view names = rest.substr(3);
  while (!names.empty()) {
    std::size_t cut = names.find('\\');
    std::string_view name = names.substr(0, cut);
    // One trailing separator is only the end of the path.
    if (name.empty() && cut == std::string_view::npos) break;
    // A doubled separator gives an empty name, which fails this test and keeps the verbatim form.
    if (!is_safe_windows_name(name)) return keep;
    if (cut == std::string_view::npos) break;
    names.remove_prefix(cut + 1);
  }
  // Only the prefix is removed; the remaining bytes, including any trailing separator, are kept as
  // they are.
  return std::string(verbatim.substr(kPrefix.size()));
}

// Shows where the path lives rather than its bytes, which can only be read through a store.
std::string debug_form(const ChunkedString& path) {
  return fmt::format("ChunkedString {{ first: {}, chunks: {}, byte_len: {}, filename_offset: {} }}", path.first,
                     path.chunk_count(), path.byte_len, path.filename_offset);
}

// The chunk count is read from the finished store's arena, while the overflow builder shows only
// whether it is present.
std::string debug_form(const FileSync& sync) {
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
