// The git command line for test fixtures: runs in a folder, quietly, with an
// identity given so that commits need no configuration.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport {

inline void git(const std::filesystem::path& dir, const std::string& args) {
  std::string cmd = "git -C '" + dir.string() + "' -c user.name=t -c user.email=t@example.invalid " + args +
                    " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace testsupport
