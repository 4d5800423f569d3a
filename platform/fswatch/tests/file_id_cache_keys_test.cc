// The identity cache against its rules said plainly (string folder keys,
// exact names), on odd paths too, and its packed entries at their limits.
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fswatch/src/file_id_cache.h"

namespace fswatch {
namespace {

// The cache's rules over a map of folder keys: a key carries no trailing
// '/' but "/" itself, and a folder's subtree is the keys that begin with
// its path and a '/'.
class KeyedCache {
 public:
  void insert(std::string_view path, CachedFile f) {
    if (auto parts = split(trimmed(path))) folders_[std::string(parts->first)][std::string(parts->second)] = f;
  }
  void listing(std::string_view folder, const std::vector<std::pair<std::string, CachedFile>>& entries) {
    auto& names = folders_[std::string(trimmed(folder))];
    for (const auto& [name, f] : entries) names[name] = f;
  }
  void remove_path(std::string_view raw) {
    std::string_view path = trimmed(raw);
    if (auto parts = split(path)) {
      if (auto it = folders_.find(std::string(parts->first)); it != folders_.end()) {
        it->second.erase(std::string(parts->second));
      }
    }
    folders_.erase(std::string(path));
    const std::string prefix = child_prefix(path);
    for (auto it = folders_.lower_bound(prefix); it != folders_.end() && it->first.starts_with(prefix);) {
      it = folders_.erase(it);
    }
  }
  void rename_path(std::string_view raw_from, std::string_view raw_to) {
    const std::string from(trimmed(raw_from)), to(trimmed(raw_to));
    if (from == to) return;
    auto self = cached(from);
    std::vector<std::pair<std::string, Names>> moved;
    if (auto it = folders_.find(from); it != folders_.end()) moved.emplace_back(to, std::move(it->second));
    const std::string prefix = child_prefix(from), target = child_prefix(to);
    for (auto it = folders_.lower_bound(prefix); it != folders_.end() && it->first.starts_with(prefix); ++it) {
      moved.emplace_back(target + it->first.substr(prefix.size()), std::move(it->second));
    }
    remove_path(from);
    remove_path(to);
    if (self) insert(to, *self);
    for (auto& [key, names] : moved) folders_[key] = std::move(names);
  }
  void merge(KeyedCache&& other) {
    for (auto& [key, names] : other.folders_) {
      for (auto& [name, f] : names) folders_[key][name] = f;
    }
    other.folders_.clear();
  }
  std::optional<CachedFile> cached(std::string_view path) const {
    auto parts = split(trimmed(path));
    if (!parts) return std::nullopt;
    auto dir = folders_.find(std::string(parts->first));
    if (dir == folders_.end()) return std::nullopt;
    auto it = dir->second.find(std::string(parts->second));
    if (it == dir->second.end()) return std::nullopt;
    return it->second;
  }
  size_t size() const {
    size_t n = 0;
    for (const auto& [key, names] : folders_) n += names.size();
    return n;
  }
  // A path for each entry (those of the key "" cannot be reached).
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& [key, names] : folders_) {
      for (const auto& [name, f] : names) out.push_back((key == "/" ? "/" : key + "/") + name);
    }
    return out;
  }

 private:
  using Names = std::map<std::string, CachedFile>;
  static std::string_view trimmed(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
  }
  static std::optional<std::pair<std::string_view, std::string_view>> split(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == path.size()) return std::nullopt;
    return std::pair{slash == 0 ? path.substr(0, 1) : path.substr(0, slash), path.substr(slash + 1)};
  }
  static std::string child_prefix(std::string_view path) {
    std::string p(path);
    if (p.empty() || p.back() != '/') p += '/';
    return p;
  }
  std::map<std::string, Names> folders_;
};

// Paths of a few short names, absolute and relative, with the odd ones a
// caller may pass: "/", "", doubled and trailing slashes.
class PathMaker {
 public:
  explicit PathMaker(uint64_t seed) : rng_(seed) {}
  std::string path() {
    switch (rng_() % 40) {
      case 0: return "/";
      case 1: return "";
      case 2: return "//" + name();
      case 3: return "/" + name() + "//" + name();
      default: break;
    }
    std::string p = rng_() % 8 == 0 ? "" : "/";
    const int depth = 1 + static_cast<int>(rng_() % 4);
    for (int i = 0; i < depth; ++i) p += (i > 0 ? "/" : "") + name();
    if (rng_() % 10 == 0) p += "/";
    return p;
  }
  std::string name() { return names_[rng_() % names_.size()]; }
  CachedFile file() {
    // Devices past what a byte holds, and inodes far apart.
    const uint64_t device = 1000 + rng_() % 80;
    const uint64_t inode = rng_() % 4 == 0 ? rng_() : rng_() % 5000;
    return CachedFile{{device, inode}, rng_() % 3 == 0};
  }
  uint64_t next() { return rng_(); }

 private:
  std::mt19937_64 rng_;
  const std::vector<std::string> names_ = {"a", "b", "c", "src", "x y", "n1", "n2", "n3"};
};

void expect_same(const FileIdCache& cache, const KeyedCache& model, const std::vector<std::string>& probes,
                 const std::string& where) {
  ASSERT_EQ(cache.size(), model.size()) << where;
  for (const std::string& p : model.paths()) ASSERT_EQ(cache.cached(p), model.cached(p)) << where << " " << p;
  for (const std::string& p : probes) ASSERT_EQ(cache.cached(p), model.cached(p)) << where << " " << p;
}

// Random inserts, listings, removes, renames (onto ancestors, into their
// own subtree, from and onto "/" and "") and merges of other caches.
TEST(FileIdCacheKeys, RandomChangesAgreeWithStringKeys) {
  for (uint64_t seed : {1u, 2u, 3u, 4u}) {
    PathMaker make(seed);
    FileIdCache cache;
    KeyedCache model;
    std::vector<std::string> probes;
    for (int step = 0; step < 3000; ++step) {
      const std::string p = make.path();
      probes.push_back(p);
      switch (make.next() % 12) {
        case 0:
        case 1:
        case 2:
        case 3: {
          CachedFile f = make.file();
          cache.insert(p, f);
          model.insert(p, f);
          break;
        }
        case 4: {
          std::vector<std::pair<std::string, CachedFile>> entries;
          const int n = static_cast<int>(make.next() % 60);
          for (int i = 0; i < n; ++i) entries.emplace_back(make.name() + std::to_string(make.next() % 50), make.file());
          {
            FileIdCache::Listing listing(cache, p);
            for (const auto& [name, f] : entries) listing.add(name, f);
          }
          // The later of two equal names wins, as in the cache.
          model.listing(p, entries);
          break;
        }
        case 5:
        case 6:
          cache.remove_path(p);
          model.remove_path(p);
          break;
        case 7:
        case 8:
        case 9: {
          // Often onto a path near the first: its parent, its child, a sibling.
          std::string to = make.path();
          switch (make.next() % 4) {
            case 0: to = p + "/" + make.name(); break;
            case 1: to = p.substr(0, p.rfind('/') == std::string::npos ? 0 : p.rfind('/')); break;
            default: break;
          }
          probes.push_back(to);
          cache.rename_path(p, to);
          model.rename_path(p, to);
          break;
        }
        default: {
          FileIdCache other;
          KeyedCache other_model;
          for (int i = 0; i < 40; ++i) {
            const std::string q = make.path();
            CachedFile f = make.file();
            other.insert(q, f);
            other_model.insert(q, f);
            probes.push_back(q);
          }
          cache.merge(std::move(other));
          model.merge(std::move(other_model));
          ASSERT_EQ(other.size(), 0u);
        }
      }
      if (step % 250 == 0) expect_same(cache, model, probes, "seed " + std::to_string(seed) + " step " + std::to_string(step));
    }
    expect_same(cache, model, probes, "seed " + std::to_string(seed) + " end");
  }
}

// A merge into an empty cache takes the other whole; one into a cache that
// knows other devices maps each entry's device.
TEST(FileIdCacheKeys, MergedCachesKeepTheirDevices) {
  auto fill = [](FileIdCache& cache, KeyedCache& model, int first, int step) {
    FileIdCache::Listing listing(cache, "/m");
    std::vector<std::pair<std::string, CachedFile>> entries;
    for (int i = 0; i < 200; ++i) {
      const int d = first + step * (i % 90);
      entries.emplace_back("e" + std::to_string(i), CachedFile{{static_cast<uint64_t>(d), 7u + i}, false});
      listing.add(entries.back().first, entries.back().second);
    }
    model.listing("/m", entries);
  };
  KeyedCache model;
  FileIdCache a, b, c;
  KeyedCache ma, mb, mc;
  fill(a, ma, 1, 1);    // devices 1..90 in rising order
  fill(b, mb, 500, -1);  // 500 down to 411: all new to a, in another order
  fill(c, mc, 90, -1);  // a's devices, in reverse
  FileIdCache empty;
  empty.merge(std::move(a));
  model.merge(std::move(ma));
  empty.merge(std::move(b));
  model.merge(std::move(mb));
  empty.merge(std::move(c));
  model.merge(std::move(mc));
  expect_same(empty, model, {}, "merged");
}

// One folder's entries at the edges of their packed form: a single change
// that needs a wider field than the folder has, and back.
TEST(FileIdCacheKeys, SingleChangesWidenAFolderAsNeeded) {
  struct Case {
    const char* what;
    CachedFile change;
  };
  const Case cases[] = {
      {"an inode below the folder's smallest", {{100, 5}, false}},
      {"an inode 2^32 above the smallest", {{100, 100 + (uint64_t{1} << 32)}, false}},
      {"the largest inode", {{100, UINT64_MAX}, true}},
      {"inode zero", {{100, 0}, false}},
      {"the 65th device", {{164, 200}, false}},
      {"the largest device number", {{UINT64_MAX, 200}, true}},
  };
  for (const Case& c : cases) {
    FileIdCache cache;
    // 64 devices already seen: indexes 0..63 fit a byte, the next does not.
    for (uint64_t d = 100; d < 164; ++d) cache.insert("/devices/d" + std::to_string(d), CachedFile{{d, 1}, false});
    std::map<std::string, CachedFile> model;
    {
      FileIdCache::Listing listing(cache, "/f");
      for (uint64_t i = 0; i < 1000; ++i) {
        CachedFile f{{100, 100 + i}, i % 5 == 0};
        listing.add("e" + std::to_string(i), f);
        model["/f/e" + std::to_string(i)] = f;
      }
    }
    // One replacement in the sorted run, one new entry among the newest.
    cache.insert("/f/e500", c.change);
    model["/f/e500"] = c.change;
    cache.insert("/f/new", c.change);
    model["/f/new"] = c.change;
    cache.remove_path("/f/e7");
    model.erase("/f/e7");
    for (const auto& [p, f] : model) ASSERT_EQ(cache.cached(p), std::optional(f)) << c.what << " " << p;
    EXPECT_FALSE(cache.contains("/f/e7")) << c.what;
    EXPECT_EQ(cache.size(), model.size() + 64) << c.what;
    // Many more newest entries fold into the sorted run, the wide one along.
    for (int i = 0; i < 200; ++i) {
      CachedFile f{{100, 5000 + static_cast<uint64_t>(i)}, false};
      cache.insert("/f/more" + std::to_string(i), f);
      model["/f/more" + std::to_string(i)] = f;
    }
    for (const auto& [p, f] : model) ASSERT_EQ(cache.cached(p), std::optional(f)) << c.what << " " << p;
  }
}

}  // namespace
}  // namespace fswatch
