// Pseudo file systems told by type on the machine's own mounts: /proc and
// /sys are, an ordinary folder is not, wherever a link leads.
#include "platform/paths/src/pseudo_fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace paths {
namespace {

TEST(PseudoFs, KernelTreesAreToldByTheirType) {
  EXPECT_EQ(pseudo_filesystem_at("/proc"), "proc");
  EXPECT_EQ(pseudo_filesystem_at("/proc/self/fd"), "proc");
  EXPECT_EQ(pseudo_filesystem_at("/sys"), "sysfs");
  EXPECT_EQ(pseudo_filesystem_at("/sys/class"), "sysfs");

  testsupport::TempDir dir;
  EXPECT_EQ(pseudo_filesystem_at(dir.path().string()), std::nullopt);
  EXPECT_EQ(pseudo_filesystem_at((dir.path() / "missing").string()), std::nullopt);
  // A link is judged by where it leads.
  std::filesystem::create_directory_symlink("/sys", dir.path() / "sys");
  EXPECT_EQ(pseudo_filesystem_at((dir.path() / "sys").string()), "sysfs");

  int fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pseudo_filesystem_of(fd), "proc");
  close(fd);
  fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pseudo_filesystem_of(fd), std::nullopt);
  close(fd);
  EXPECT_EQ(pseudo_filesystem_of(-1), std::nullopt);
}

}  // namespace
}  // namespace paths
