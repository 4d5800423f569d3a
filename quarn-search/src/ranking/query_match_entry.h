// The file chosen earlier for a query in a project, as the query tracker
// hands it to the ranking for the combo boost.
#pragma once

#include <cstdint>
#include <filesystem>

namespace quarn {

struct QueryMatchEntry {
  std::filesystem::path file_path;
  std::uint32_t open_count = 0;
  std::uint64_t last_opened = 0;  // seconds since the UNIX epoch
};

}  // namespace quarn
