// Record builders and the extension list that marks binary formats
// without reading them.
#include "quarn-search/src/table/file_builders.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "platform/text/src/utf8.h"
#include "quarn-search/src/paths/path_writers.h"
#include "quarn-search/src/paths/relative_paths.h"

namespace quarn {
namespace {

// Entries are lower-case and compared exactly, so "PNG" or "Jpg" do not match. Lookup is a linear
// scan of this list.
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

}  // namespace

// stat follows symbolic links. Any failure, such as a missing file or a denied permission, gives
// nullopt rather than an error.
std::optional<FileMetadata> read_file_metadata(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileMetadata meta;
  // A negative st_size is clamped to 0.
  meta.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  // Only whole seconds of the modification time are kept; st_mtim's nanoseconds are dropped.
  meta.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec)));
  return meta;
}

bool is_binary_extension(std::string_view path) {
  // Where the separator is '/', only '/' splits the path. Elsewhere both '/' and '\' do, so
  // "a\b.png" yields the name "b.png".
  std::size_t cut = path.find_last_of(kSeparator == '/' ? std::string_view("/") : std::string_view("/\\"));
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  std::size_t dot = name.rfind('.');
  // A name with no dot, or a dot-file such as ".gitignore", is not binary. Only the last extension
  // counts, so "x.tar.gz" is looked up as "gz".
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  // Extensions that are empty, such as "file.", longer than 15 bytes, or not valid UTF-8 are
  // refused before the list is searched.
  if (ext.empty() || ext.size() > 15 || !text::is_valid_utf8(ext)) return false;
  return std::find(kBinaryExtensions.begin(), kBinaryExtensions.end(), ext) != kBinaryExtensions.end();
}

BuiltFileItem file_item_from_entry(const std::filesystem::path& entry, const std::filesystem::path& base,
                                   std::optional<std::uint32_t> git_status,
                                   const std::optional<FileMetadata>& metadata) {
  BuiltFileItem built;
  FileItem& item = built.item;
  if (metadata) {
    item.size.store(metadata->size, std::memory_order_relaxed);
    // Times at or before the epoch are stored as 0. Without metadata, size and modified are left
    // as the item's defaults.
    if (metadata->modified) {
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(metadata->modified->time_since_epoch()).count();
      item.modified = secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
    }
  }
  // When no relative path can be formed, the entry's full native path is kept instead. Either way
  // it is made valid UTF-8 before the file-name offset is measured.
  auto relative = relative_path_between(entry, base);
  built.relative_path = text::to_valid_utf8(relative ? relative->native() : entry.native());
  built.filename_offset = filename_offset_of(built.relative_path);
  // The check uses the entry's own path; the file name, and so the extension, is the same as in
  // the relative path.
  if (is_binary_extension(entry.native())) item.set_flag(file_flags::kBinary);
  item.set_git_status(git_status);
  return built;
}

BuiltFileItem build_file_item(const std::filesystem::path& path, const std::filesystem::path& base,
                              std::optional<std::uint32_t> git_status) {
  // The metadata comes from a fresh stat of path. A failed stat builds the item with no size or
  // time rather than failing.
  return file_item_from_entry(path, base, git_status, read_file_metadata(path));
}

}  // namespace quarn
