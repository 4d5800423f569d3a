// The queries the completion benchmarks type, drawn from a tree's file list
// with a seed, so the LSP run and the in-process replay type the same keys.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace tavro_bench {

// Queries an editor user would type for files of the list: a file name
// without its extension, a folder name and the start of a file name, or a
// whole file name. At most 16 characters, never white space.
inline std::vector<std::string> make_queries(const std::vector<std::string>& files, std::size_t count,
                                             unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  while (out.size() < count) {
    const std::string& path = files[rng() % files.size()];
    std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string stem = name.substr(0, name.find('.', 1));
    std::string q;
    switch (rng() % 4) {
      case 0:
      case 1: q = stem; break;
      case 2: {
        if (slash == std::string::npos) {
          q = stem;
          break;
        }
        std::string dir = path.substr(0, slash);
        std::size_t up = dir.rfind('/');
        q = (up == std::string::npos ? dir : dir.substr(up + 1)) + "/" + stem.substr(0, 3);
        break;
      }
      default: q = name; break;
    }
    if (q.size() > 16) q.resize(16);
    if (q.size() < 2 || q.find_first_of(" \t\"@") != std::string::npos) continue;
    out.push_back(q);
  }
  return out;
}

}  // namespace tavro_bench
