// A tree of path components under their exact names, one node per folder,
// so that a subtree is one node: a rename moves it whole, a remove takes it.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fswatch {

// Node 0 is "", where relative paths start, and node 1 is "/". A path is
// split at every '/', so "/a//b" passes through a node named "" and every
// path comes back as it was given. A node costs a few words and its name:
// each folder's path is held once, shared with everything below it.
//
// Value is default-constructible and has `bool used() const`; prune() takes
// away a node whose value is unused and that has no children. Ids stay
// valid until their node is erased or pruned, and values do not move.
// Not thread-safe.
template <class Value>
class PathTree {
 public:
  using Id = uint32_t;
  static constexpr Id kNone = UINT32_MAX;
  static constexpr Id kRelative = 0;
  static constexpr Id kAbsolute = 1;

  PathTree() = default;
  PathTree(PathTree&& other) noexcept { *this = std::move(other); }
  // The other is left empty.
  PathTree& operator=(PathTree&& other) noexcept {
    if (this == &other) return *this;
    chunks_ = std::exchange(other.chunks_, {});
    allocated_ = std::exchange(other.allocated_, 0);
    free_ = std::exchange(other.free_, kNone);
    live_ = std::exchange(other.live_, 0);
    index_ = std::exchange(other.index_, {});
    indexed_ = std::exchange(other.indexed_, 0);
    names_ = std::exchange(other.names_, {});
    garbage_ = std::exchange(other.garbage_, 0);
    memo_root_ = std::exchange(other.memo_root_, kNone);
    memo_rest_ = std::exchange(other.memo_rest_, {});
    memo_node_ = std::exchange(other.memo_node_, kNone);
    return *this;
  }

  Id find(std::string_view path) const {
    if (chunks_.empty()) return kNone;
    auto [node, rest] = start(path);
    if (rest.empty()) return node;
    for (;;) {
      size_t slash = rest.find('/');
      node = child(node, rest.substr(0, slash));
      if (node == kNone || slash == std::string_view::npos) return node;
      rest.remove_prefix(slash + 1);
    }
  }

  // The node of the path, made with the ones above it if need be.
  Id intern(std::string_view path) {
    roots();
    return walk(path, true);
  }

  // As find(), but from where the last walk ended, as intern() does.
  Id locate(std::string_view path) {
    if (chunks_.empty()) return kNone;
    return walk(path, false);
  }

  // The node that holds the path's last component, made if need be, and
  // that component. Nothing for "" and "/".
  std::optional<std::pair<Id, std::string_view>> intern_parent(std::string_view path) {
    roots();
    auto [node, rest] = start(path);
    if (rest.empty()) return std::nullopt;
    size_t last = rest.rfind('/');
    if (last == std::string_view::npos) return std::pair{node, rest};
    return std::pair{descend(node, rest.substr(0, last), true), rest.substr(last + 1)};
  }

  Id child(Id parent, std::string_view name) const {
    if (index_.empty()) return kNone;
    const uint32_t h = hash_of(parent, name);
    const size_t mask = index_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Id id = index_[i];
      if (id == kNone) return kNone;
      const Node& n = at(id);
      if (n.hash == h && n.parent == parent && name_of(n) == name) return id;
    }
  }

  Id add_child(Id parent, std::string_view name) {
    if (Id found = child(parent, name); found != kNone) return found;
    Id id = allocate();
    name_node(id, parent, name);
    return id;
  }

  bool is_root(Id id) const { return id <= kAbsolute; }
  Id parent(Id id) const { return at(id).parent; }
  std::string_view name(Id id) const { return name_of(at(id)); }
  Value& value(Id id) { return at(id).value; }
  const Value& value(Id id) const { return at(id).value; }

  // The path as it was given; not for a detached node.
  std::string path(Id id) const {
    std::string out;
    append_path(id, out);
    return out;
  }

  void append_path(Id id, std::string& out) const {
    // Filled from the back: the length first, then each name and its '/'.
    size_t len = 0;
    Id root = id;
    for (; !is_root(root); root = at(root).parent) len += at(root).name_len + 1;
    if (root == kAbsolute) {
      if (len == 0) len = 1;  // "/" itself
    } else if (len > 0) {
      --len;  // no '/' before the first name of a relative path
    }
    size_t pos = out.size() + len;
    out.resize(pos);
    if (id == kAbsolute) out[pos - 1] = '/';
    for (Id n = id; !is_root(n); n = at(n).parent) {
      const Node& node = at(n);
      pos -= node.name_len;
      std::memcpy(out.data() + pos, names_.data() + node.name_at, node.name_len);
      if (pos > out.size() - len || root == kAbsolute) out[--pos] = '/';
    }
  }

  // Calls fn(id) for the node and everything below it, parents first. The
  // tree must not change meanwhile.
  template <class Fn>
  void for_each_below(Id top, Fn&& fn) const {
    fn(top);
    for (Id n = at(top).first_child; n != kNone;) {
      fn(n);
      if (Id c = at(n).first_child; c != kNone) {
        n = c;
        continue;
      }
      while (at(n).next == kNone) {
        n = at(n).parent;
        if (n == top) return;
      }
      n = at(n).next;
    }
  }

  template <class Fn>
  void for_each_child(Id parent, Fn&& fn) const {
    for (Id n = at(parent).first_child; n != kNone; n = at(n).next) fn(n);
  }

  // Every node in use, in no particular order.
  template <class Fn>
  void for_each_node(Fn&& fn) const {
    for (Id id = 0; id < allocated_; ++id) {
      if (is_root(id) || at(id).parent != kNone) fn(id);
    }
  }

  // Takes the node out of the tree with everything below it, values kept,
  // until attach() puts it back; what held it is pruned. Not for a root.
  void detach(Id id) {
    assert(!is_root(id));
    forget();
    Id parent = at(id).parent;
    unlink(id);
    at(id).parent = kDetached;
    prune(parent);
  }

  // Puts a detached node back as the parent's child of that name, which the
  // parent must not have.
  void attach(Id id, Id parent, std::string_view name) {
    assert(at(id).parent == kDetached && child(parent, name) == kNone);
    forget();
    garbage_ += at(id).name_len;
    name_node(id, parent, name);
    compact_names();
  }

  // The node and everything below it; for a root, its value and everything
  // below it. What held the node is pruned.
  void erase(Id top) {
    if (chunks_.empty()) return;
    std::vector<Id> doomed;
    auto below = [&](Id n) { for_each_below(n, [&](Id d) { doomed.push_back(d); }); };
    Id parent = kNone;
    if (is_root(top)) {
      at(top).value = Value{};
      for_each_child(top, below);
      at(top).first_child = kNone;
    } else {
      parent = at(top).parent;
      below(top);
      unlink(top);
    }
    for (Id n : doomed) {
      if (n != top) index_erase(n);
      release(n);
    }
    if (parent != kNone) prune(parent);
    compact_names();
  }

  // Takes away the node if its value is unused and it has no children, then
  // the nodes above it likewise.
  void prune(Id id) {
    while (!is_root(id) && at(id).parent != kDetached && at(id).first_child == kNone && !at(id).value.used()) {
      Id parent = at(id).parent;
      unlink(id);
      release(id);
      id = parent;
    }
    compact_names();
  }

  // No value is held: no node but the roots, and theirs unused.
  bool empty() const {
    return chunks_.empty() || (live_ == 2 && !at(kRelative).value.used() && !at(kAbsolute).value.used());
  }

  // Nodes other than the two roots.
  size_t size() const { return live_ < 2 ? 0 : live_ - 2; }

 private:
  static constexpr Id kDetached = UINT32_MAX - 1;
  static constexpr uint32_t kChunkBits = 10;
  static constexpr uint32_t kChunk = 1u << kChunkBits;

  struct Node {
    Id parent = kNone;  // kNone: free (roots have none either)
    Id first_child = kNone;
    Id next = kNone;  // also the free list
    Id prev = kNone;
    uint32_t name_at = 0;
    uint32_t name_len = 0;
    uint32_t hash = 0;
    Value value{};
  };

  Node& at(Id id) { return chunks_[id >> kChunkBits][id & (kChunk - 1)]; }
  const Node& at(Id id) const { return chunks_[id >> kChunkBits][id & (kChunk - 1)]; }
  std::string_view name_of(const Node& n) const { return {names_.data() + n.name_at, n.name_len}; }

  static std::pair<Id, std::string_view> start(std::string_view path) {
    if (!path.empty() && path.front() == '/') return {kAbsolute, path.substr(1)};
    return {kRelative, path};
  }

  static uint32_t hash_of(Id parent, std::string_view name) {
    uint64_t h = std::hash<std::string_view>{}(name) ^ (uint64_t{parent} * 0x9E3779B97F4A7C15ull);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return static_cast<uint32_t>(h);
  }

  void roots() {
    if (!chunks_.empty()) return;
    allocate();
    allocate();
  }

  // Paths come in runs that share most of their folders (the listings of
  // a walk), so a walk starts from the last one's node: up to the folder
  // both share, then down. The memo is dropped when any node goes or moves.
  Id walk(std::string_view path, bool create) {
    auto [node, rest] = start(path);
    if (rest.empty()) return node;
    if (memo_node_ != kNone && memo_root_ == node) {
      const std::string_view memo = memo_rest_;
      const size_t common = static_cast<size_t>(
          std::mismatch(rest.begin(), rest.end(), memo.begin(), memo.end()).first - rest.begin());
      if (common == memo.size() && (common == rest.size() || rest[common] == '/')) {
        // The last path or one below it.
        if (common == rest.size()) return memo_node_;
        node = memo_node_;
        rest.remove_prefix(common + 1);
        return remember(path, descend(node, rest, create));
      }
      if (size_t shared = rest.substr(0, common).rfind('/'); shared != std::string_view::npos) {
        // Up from the last node by the components after the shared folder.
        Id up = memo_node_;
        for (size_t i = shared; i < memo.size(); ++i) {
          if (memo[i] == '/') up = at(up).parent;
        }
        rest.remove_prefix(shared + 1);
        return remember(path, descend(up, rest, create));
      }
    }
    return remember(path, descend(node, rest, create));
  }

  Id descend(Id node, std::string_view rest, bool create) {
    for (;;) {
      size_t slash = rest.find('/');
      node = create ? add_child(node, rest.substr(0, slash)) : child(node, rest.substr(0, slash));
      if (node == kNone || slash == std::string_view::npos) return node;
      rest.remove_prefix(slash + 1);
    }
  }

  Id remember(std::string_view path, Id node) {
    if (node == kNone) return node;
    auto [root, rest] = start(path);
    memo_root_ = root;
    memo_rest_.assign(rest);
    memo_node_ = node;
    return node;
  }

  void forget() { memo_node_ = kNone; }

  Id allocate() {
    Id id;
    if (free_ != kNone) {
      id = free_;
      free_ = at(id).next;
      at(id).next = kNone;
    } else {
      id = allocated_++;
      if ((id >> kChunkBits) == chunks_.size()) chunks_.push_back(std::make_unique<Node[]>(kChunk));
    }
    ++live_;
    return id;
  }

  // Names the node, links it first among the parent's children and indexes it.
  void name_node(Id id, Id parent, std::string_view name) {
    std::string copy;
    if (name.data() >= names_.data() && name.data() < names_.data() + names_.size()) {
      copy = name;  // a name of this tree: the store may move as it grows
      name = copy;
    }
    Node& n = at(id);
    n.parent = parent;
    n.name_at = static_cast<uint32_t>(names_.size());
    n.name_len = static_cast<uint32_t>(name.size());
    names_.append(name);
    n.hash = hash_of(parent, name);
    n.prev = kNone;
    n.next = at(parent).first_child;
    if (n.next != kNone) at(n.next).prev = id;
    at(parent).first_child = id;
    index_insert(id);
  }

  void unlink(Id id) {
    Node& n = at(id);
    if (n.prev != kNone) {
      at(n.prev).next = n.next;
    } else {
      at(n.parent).first_child = n.next;
    }
    if (n.next != kNone) at(n.next).prev = n.prev;
    n.prev = n.next = kNone;
    index_erase(id);
  }

  // Frees a node that is out of the index, its children freed too or none.
  void release(Id id) {
    forget();
    Node& n = at(id);
    garbage_ += n.name_len;
    n = Node{};
    n.next = free_;
    free_ = id;
    --live_;
  }

  void index_insert(Id id) {
    if ((indexed_ + 1) * 4 > index_.size() * 3) grow_index();
    const size_t mask = index_.size() - 1;
    size_t i = at(id).hash & mask;
    while (index_[i] != kNone) i = (i + 1) & mask;
    index_[i] = id;
    ++indexed_;
  }

  void grow_index() {
    std::vector<Id> old = std::exchange(index_, std::vector<Id>(std::max<size_t>(64, index_.size() * 2), kNone));
    const size_t mask = index_.size() - 1;
    for (Id id : old) {
      if (id == kNone) continue;
      size_t i = at(id).hash & mask;
      while (index_[i] != kNone) i = (i + 1) & mask;
      index_[i] = id;
    }
  }

  // Linear probing: the entries after the hole that may move back, do.
  void index_erase(Id id) {
    const size_t mask = index_.size() - 1;
    size_t hole = at(id).hash & mask;
    while (index_[hole] != id) hole = (hole + 1) & mask;
    for (size_t j = (hole + 1) & mask; index_[j] != kNone; j = (j + 1) & mask) {
      size_t home = at(index_[j]).hash & mask;
      bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (!stays) {
        index_[hole] = index_[j];
        hole = j;
      }
    }
    index_[hole] = kNone;
    --indexed_;
  }

  // Names of freed and renamed nodes are rewritten away once they are most
  // of the store.
  void compact_names() {
    if (garbage_ < 4096 || garbage_ * 2 < names_.size()) return;
    std::string kept;
    kept.reserve(names_.size() - garbage_);
    for (Id id = 0; id < allocated_; ++id) {
      Node& n = at(id);
      if (is_root(id) || n.parent == kNone) continue;
      const uint32_t from = n.name_at;
      n.name_at = static_cast<uint32_t>(kept.size());
      kept.append(names_, from, n.name_len);
    }
    names_ = std::move(kept);
    garbage_ = 0;
  }

  std::vector<std::unique_ptr<Node[]>> chunks_;
  Id allocated_ = 0;
  Id free_ = kNone;
  size_t live_ = 0;
  std::vector<Id> index_;  // child lookup by (parent, name), linear probing
  size_t indexed_ = 0;
  std::string names_;
  size_t garbage_ = 0;
  // Where the last walk ended: its root, the path after the root, its node.
  Id memo_root_ = kNone;
  std::string memo_rest_;
  Id memo_node_ = kNone;
};

}  // namespace fswatch
