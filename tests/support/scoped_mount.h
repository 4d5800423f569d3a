// A small tmpfs mounted over a test's folder, so that its path comes to name
// another file system; taken off when the test ends, even when it fails.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace testsupport {

class ScopedTmpfs {
 public:
  explicit ScopedTmpfs(std::string at) : at_(std::move(at)) {
    if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=1m") == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~ScopedTmpfs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  // False where mounting is not permitted; error() then says why.
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

  // Takes the mount off now; the error text when that fails, else empty.
  std::string unmount() {
    if (!mounted_) return "not mounted";
    if (::umount2(at_.c_str(), 0) != 0) return std::strerror(errno);
    mounted_ = false;
    return {};
  }

 private:
  std::string at_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace testsupport
