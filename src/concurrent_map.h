// A hash map split into shards, each behind its own lock. Every operation
// holds one shard lock for the lookup, insertion or removal alone.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

namespace tavro {

template <class K, class V, class Hash = std::hash<K>>
class ConcurrentMap {
 public:
  // Stores v under k, replacing any earlier value.
  void insert(const K& k, V v) {
    Shard& s = shard(k);
    std::unique_lock lock(s.mutex);
    s.map.insert_or_assign(k, std::move(v));
  }

  // The value under k when there is one; otherwise stores v and returns it.
  // One shard lock covers both the look-up and the insertion.
  V get_or_insert(const K& k, V v) {
    Shard& s = shard(k);
    std::unique_lock lock(s.mutex);
    return s.map.try_emplace(k, std::move(v)).first->second;
  }

  // True when there was an entry.
  bool erase(const K& k) {
    Shard& s = shard(k);
    std::unique_lock lock(s.mutex);
    return s.map.erase(k) > 0;
  }

  std::optional<V> get(const K& k) const {
    const Shard& s = shard(k);
    std::shared_lock lock(s.mutex);
    auto it = s.map.find(k);
    if (it == s.map.end()) return std::nullopt;
    return it->second;
  }

  size_t size() const {
    size_t n = 0;
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mutex);
      n += s.map.size();
    }
    return n;
  }

 private:
  static constexpr size_t kShards = 16;
  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<K, V, Hash> map;
  };

  Shard& shard(const K& k) { return shards_[Hash{}(k) % kShards]; }
  const Shard& shard(const K& k) const { return shards_[Hash{}(k) % kShards]; }

  std::array<Shard, kShards> shards_;
};

}  // namespace tavro
