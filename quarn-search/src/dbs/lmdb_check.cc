// The file and meta checks that run before LMDB opens a store, and the
// entry to the tree walk. Every read is a bounded pread into our buffer.
#include "quarn-search/src/dbs/lmdb_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "quarn-search/src/dbs/lmdb_walk.h"

namespace quarn {
namespace {

using namespace lmdb_layout;

std::optional<std::uint64_t> file_size(const DataFile& file) {
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool valid_page_size(std::uint32_t psize) {
  return psize >= kMinPageSize && psize <= kMaxPageSize && (psize & (psize - 1)) == 0;
}

// The meta page at `offset`, or why it is none.
std::optional<std::string> read_meta(const DataFile& file, std::uint64_t offset, Meta& meta) {
  std::string buf;
  if (read_at(file, offset, kPageHeader + kMetaBody, buf)) return "cannot be read";
  if ((load<std::uint16_t>(buf, kFlagsAt) & kMetaPage) == 0) return "is not a meta page";
  const std::string_view body = std::string_view(buf).substr(kPageHeader);
  if (load<std::uint32_t>(body, 0) != kMagic) return "has no LMDB magic";
  if (load<std::uint32_t>(body, 4) != kDataVersion) return "has another format version";
  meta.psize = load<std::uint32_t>(body, kMetaFreeDb);  // kept in the free list record's pad
  meta.free_db = db_record_at(body, kMetaFreeDb);
  meta.main_db = db_record_at(body, kMetaMainDb);
  meta.last_pg = load<std::uint64_t>(body, kMetaLastPage);
  meta.txnid = load<std::uint64_t>(body, kMetaTxnid);
  return std::nullopt;
}

// The records of the meta that LMDB will use. An empty tree has no pages.
std::optional<std::string> check_records(const Meta& meta) {
  if (meta.free_db.flags != kIntegerKey) return fmt::format("the free list has flags {:#x}", meta.free_db.flags);
  if (meta.main_db.flags != 0) return fmt::format("the main database has flags {:#x}", meta.main_db.flags);
  return std::nullopt;
}

// Both metas, and the one whose trees LMDB reads. It opens with the newer
// meta (the first when they tie) and maps as much as that one names, but
// its transactions read the meta in the slot of their id's parity, the
// slot each commit writes: on a tie at an odd id, the second.
std::optional<std::string> pick_meta(const DataFile& file, std::uint64_t size, std::optional<std::uint64_t> txnid,
                                     Meta& picked) {
  Meta first, second;
  if (auto bad = read_meta(file, 0, first)) return "the first meta page " + *bad;
  if (!valid_page_size(first.psize)) return fmt::format("the page size {} is not a power of two from 512 to 32768", first.psize);
  if (size < 2 * std::uint64_t{first.psize}) return fmt::format("the file holds {} bytes, less than two pages", size);
  if (auto bad = read_meta(file, first.psize, second)) return "the second meta page " + *bad;
  const Meta& opened = second.txnid > first.txnid ? second : first;
  const std::uint64_t id = txnid.value_or(opened.txnid);
  const Meta& used = id % 2 == 0 ? first : second;
  // Pages are found by the first meta's page size, and commits copy the
  // page size of the meta read.
  for (const Meta* m : {&opened, &used}) {
    if (m->psize != first.psize)
      return fmt::format("the meta pages name page sizes {} and {}", first.psize, second.psize);
    if (m->last_pg < 1 || m->last_pg >= size / m->psize)
      return fmt::format("the file holds {} bytes, its meta page names page {} of {} bytes", size, m->last_pg,
                         m->psize);
  }
  picked = used;
  return check_records(picked);
}

// A link to a regular file is followed, as LMDB follows it; a link that
// leads nowhere is no file LMDB could use.
std::optional<std::string> regular_or_absent(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return std::nullopt;  // absent, or LMDB reports it
  if (::stat(file.c_str(), &st) != 0) return fmt::format("{} is a link that leads nowhere", file.filename().native());
  if (!S_ISREG(st.st_mode)) return fmt::format("{} is not a regular file", file.filename().native());
  return std::nullopt;
}

}  // namespace

namespace lmdb_layout {

std::optional<std::string> read_at(const DataFile& file, std::uint64_t offset, std::size_t size, std::string& buf) {
  buf.resize(size);
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t n = file.pread(file.fd, buf.data() + filled, size - filled, static_cast<off_t>(offset + filled));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fmt::format("the {} bytes at offset {} cannot be read", size, offset);
    filled += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

}  // namespace lmdb_layout

std::optional<std::string> find_file_damage(const std::filesystem::path& dir) {
  for (const char* name : {"data.mdb", "lock.mdb"}) {
    if (auto bad = regular_or_absent(dir / name)) return bad;
  }
  int fd = ::open((dir / "data.mdb").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DataFile file{fd};
  std::optional<std::string> damage;
  std::optional<std::uint64_t> size = file_size(file);
  if (!size) {
    damage = "data.mdb is not a regular file";
  } else if (*size > 0) {  // an empty file is a new store
    damage = find_meta_damage(file);
  }
  ::close(fd);
  return damage;
}

std::optional<std::string> find_meta_damage(const DataFile& file, std::optional<std::uint64_t> txnid) {
  std::optional<std::uint64_t> size = file_size(file);
  if (!size) return "the data file is not a regular file";
  Meta meta;
  return pick_meta(file, *size, txnid, meta);
}

std::optional<std::string> find_store_damage(const DataFile& file, std::optional<std::uint64_t> txnid) {
  std::optional<std::uint64_t> size = file_size(file);
  if (!size) return "the data file is not a regular file";
  if (*size == 0) return std::nullopt;  // a new store
  Meta meta;
  if (auto bad = pick_meta(file, *size, txnid, meta)) return bad;
  return walk_trees(file, meta);
}

}  // namespace quarn
