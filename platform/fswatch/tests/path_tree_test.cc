// The tree of path components against a plain set of paths: odd paths come
// back as given, and subtrees erased, moved and pruned take what they should.
#include "platform/fswatch/src/path_tree.h"

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fswatch {
namespace {

struct Mark {
  int value = 0;
  bool used() const { return value != 0; }
};
using Tree = PathTree<Mark>;

// What a node holds below it: the path itself and what follows it after a
// '/'; "/" holds every absolute path and "" every relative one.
bool below(const std::string& path, const std::string& dir) {
  if (dir == "/") return path.starts_with('/');
  if (dir.empty()) return !path.starts_with('/');
  return path == dir || path.starts_with(dir + "/");
}

TEST(PathTree, OddPathsComeBackAsGiven) {
  Tree tree;
  const std::vector<std::string> paths = {"/",    "",     "/a",      "/a/b",   "a",     "a/b",  "/a/",
                                          "//a",  "///",  "/a//b",   "a//b",   "/a/b/", "/ a/\t", "/\xff/x",
                                          "/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u/v/w/x/y/z"};
  std::map<std::string, Tree::Id> ids;
  for (const std::string& p : paths) ids[p] = tree.intern(p);
  for (const std::string& p : paths) {
    EXPECT_EQ(tree.path(ids[p]), p);
    EXPECT_EQ(tree.find(p), ids[p]) << p;
    EXPECT_EQ(tree.intern(p), ids[p]) << p;
  }
  // Distinct paths, distinct nodes.
  std::set<Tree::Id> distinct;
  for (const auto& [p, id] : ids) distinct.insert(id);
  EXPECT_EQ(distinct.size(), paths.size());
  EXPECT_EQ(tree.find("/a/c"), Tree::kNone);
  EXPECT_EQ(tree.find("b"), Tree::kNone);
  EXPECT_EQ(ids["/"], Tree::kAbsolute);
  EXPECT_EQ(ids[""], Tree::kRelative);
  EXPECT_EQ(tree.parent(ids["/a/b"]), ids["/a"]);
  EXPECT_EQ(tree.parent(ids["/a"]), Tree::kAbsolute);
  auto parent = tree.intern_parent("/a//b");
  ASSERT_TRUE(parent);
  EXPECT_EQ(tree.path(parent->first), "/a/");
  EXPECT_EQ(parent->second, "b");
  EXPECT_FALSE(tree.intern_parent("/"));
  EXPECT_FALSE(tree.intern_parent(""));
}

// Random values set, subtrees erased, moved and pruned, with many siblings
// so that the child index moves entries back over holes and the names are
// compacted; the tree must agree with the set after every step.
TEST(PathTree, ManyChangesAgreeWithASetOfPaths) {
  Tree tree;
  std::map<std::string, int> model;  // paths with a value
  std::mt19937_64 rng(3);
  const std::vector<std::string> names = {"a", "b", "", "long-name-of-a-folder", "c"};
  auto some_path = [&] {
    std::string p = rng() % 5 == 0 ? "" : "/";
    const int depth = static_cast<int>(rng() % 4);
    for (int i = 0; i < depth; ++i) {
      if (i > 0) p += '/';
      p += rng() % 3 == 0 ? "n" + std::to_string(rng() % 400) : names[rng() % names.size()];
    }
    return p;
  };
  auto check = [&](int step) {
    std::map<std::string, int> held;
    tree.for_each_node([&](Tree::Id id) {
      if (tree.value(id).used()) held[tree.path(id)] = tree.value(id).value;
      if (!tree.is_root(id)) {
        ASSERT_EQ(tree.child(tree.parent(id), tree.name(id)), id) << tree.path(id);
      }
    });
    ASSERT_EQ(held, model) << "step " << step;
    for (const auto& [p, v] : model) {
      Tree::Id id = tree.find(p);
      ASSERT_NE(id, Tree::kNone) << p;
      ASSERT_EQ(tree.value(id).value, v) << p;
      // From wherever the last walk ended.
      const std::string q = some_path();
      ASSERT_EQ(tree.locate(q), tree.find(q)) << q;
      ASSERT_EQ(tree.locate(p), id) << p;
    }
  };
  for (int step = 0; step < 20000; ++step) {
    const std::string p = some_path();
    switch (rng() % 6) {
      case 0:
      case 1:
      case 2: {
        int v = 1 + static_cast<int>(rng() % 1000);
        tree.value(tree.intern(p)).value = v;
        model[p] = v;
        break;
      }
      case 3:
        if (Tree::Id id = tree.find(p); id != Tree::kNone) tree.erase(id);
        std::erase_if(model, [&](const auto& e) { return below(e.first, p); });
        break;
      case 4: {
        // A subtree moved to a fresh name outside it.
        const std::string to = some_path() + "/moved" + std::to_string(step);
        Tree::Id id = tree.find(p);
        if (p.empty() || p == "/" || id == Tree::kNone || below(to, p)) break;
        tree.detach(id);
        auto [parent, name] = *tree.intern_parent(to);
        tree.attach(id, parent, name);
        std::map<std::string, int> moved;
        for (auto it = model.begin(); it != model.end();) {
          if (below(it->first, p)) {
            moved[to + it->first.substr(p.size())] = it->second;
            it = model.erase(it);
          } else {
            ++it;
          }
        }
        model.merge(moved);
        break;
      }
      default:
        // A value dropped, and the node pruned with what held only it.
        if (Tree::Id id = tree.find(p); id != Tree::kNone) {
          tree.value(id).value = 0;
          tree.prune(id);
        }
        model.erase(p);
    }
    if (step % 997 == 0) check(step);
  }
  check(20000);
  tree.erase(Tree::kAbsolute);
  tree.erase(Tree::kRelative);
  EXPECT_EQ(tree.size(), 0u);
  EXPECT_TRUE(tree.empty());
}

// A folder with thousands of subfolders, removed one at a time in random
// order: every lookup of those left still finds its own node.
TEST(PathTree, SiblingsRemovedOneByOneLeaveTheOthersFound) {
  Tree tree;
  std::vector<std::string> left;
  for (int i = 0; i < 5000; ++i) {
    left.push_back("/big/" + std::to_string(i));
    tree.value(tree.intern(left.back())).value = i + 1;
  }
  std::mt19937_64 rng(5);
  std::shuffle(left.begin(), left.end(), rng);
  while (!left.empty()) {
    tree.erase(tree.find(left.back()));
    left.pop_back();
    if (left.size() % 500 == 0) {
      for (const std::string& p : left) {
        Tree::Id id = tree.find(p);
        ASSERT_NE(id, Tree::kNone) << p;
        ASSERT_EQ(tree.value(id).value, std::stoi(p.substr(5)) + 1) << p;
      }
    }
  }
  // "/big" held nothing of its own: it went with its last child.
  EXPECT_EQ(tree.find("/big"), Tree::kNone);
  EXPECT_EQ(tree.size(), 0u);
}

}  // namespace
}  // namespace fswatch
