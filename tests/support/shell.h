// Shell commands and plain file writes for fixtures that move, copy and
// remove whole folders the way a user does at a prompt.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace testsupport {

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

inline void shell(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

// Writes the file at an absolute path, making the folders on the way.
inline void write_file(const std::filesystem::path& p, std::string_view text = "x") {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace testsupport
