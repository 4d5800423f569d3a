// The event source's fallback for a tree registered beside a walk: the walk
// is not used, and the tree is watched as a whole when the walk is done.
#include "platform/fswatch/src/event_source.h"

#include <utility>

namespace fswatch {
namespace {

class WholeTree final : public TreeRegistration {
 public:
  explicit WholeTree(std::string path) : path(std::move(path)) {}
  void opened(size_t, const std::string&) override {}
  void listed(size_t, const std::string&, uint64_t, std::span<const ListedName>) override {}
  void passed_over(size_t, const std::string&) override {}

  std::string path;
};

}  // namespace

std::expected<std::unique_ptr<TreeRegistration>, WatchError> EventSource::begin_tree(const std::string& path) {
  return std::make_unique<WholeTree>(path);
}

std::expected<void, WatchError> EventSource::finish_tree(std::unique_ptr<TreeRegistration> tree, FileIdCache* seen) {
  auto* whole = dynamic_cast<WholeTree*>(tree.get());
  if (whole == nullptr) return std::unexpected(WatchError::generic("a tree begun by another source"));
  return watch(whole->path, RecursiveMode::Recursive, seen);
}

}  // namespace fswatch
