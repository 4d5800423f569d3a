// The pseudo file systems by their statfs magic numbers. A plain table: the
// numbers are the kernel's and do not change.
#include "platform/paths/src/pseudo_fs.h"

#include <linux/magic.h>
#include <sys/statfs.h>

#include <array>
#include <cstdint>

namespace paths {
namespace {

struct PseudoType {
  std::uint32_t magic;
  std::string_view name;
};

// Trees made up by the kernel: files of size 0 that read without end, links
// that lead back up, and folders with a child per process, device or knob.
// Three numbers are missing from older kernel headers.
constexpr std::uint32_t kConfigfsMagic = 0x62656570;
constexpr std::uint32_t kFusectlMagic = 0x65735543;
constexpr std::uint32_t kMqueueMagic = 0x19800202;
constexpr std::array<PseudoType, 18> kPseudoTypes{{
    {PROC_SUPER_MAGIC, "proc"},
    {SYSFS_MAGIC, "sysfs"},
    {CGROUP_SUPER_MAGIC, "cgroup"},
    {CGROUP2_SUPER_MAGIC, "cgroup2"},
    {DEBUGFS_MAGIC, "debugfs"},
    {TRACEFS_MAGIC, "tracefs"},
    {SECURITYFS_MAGIC, "securityfs"},
    {kConfigfsMagic, "configfs"},
    {BPF_FS_MAGIC, "bpf"},
    {PSTOREFS_MAGIC, "pstore"},
    {EFIVARFS_MAGIC, "efivarfs"},
    {DEVPTS_SUPER_MAGIC, "devpts"},
    {SELINUX_MAGIC, "selinuxfs"},
    {SMACK_MAGIC, "smackfs"},
    {kFusectlMagic, "fusectl"},
    {BINFMTFS_MAGIC, "binfmt_misc"},
    {kMqueueMagic, "mqueue"},
    {NSFS_MAGIC, "nsfs"},
}};

std::optional<std::string_view> pseudo_type(const struct statfs& st) {
  const auto magic = static_cast<std::uint32_t>(st.f_type);
  for (const PseudoType& t : kPseudoTypes) {
    if (t.magic == magic) return t.name;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> pseudo_filesystem_of(int fd) {
  struct statfs st;
  if (fstatfs(fd, &st) != 0) return std::nullopt;
  return pseudo_type(st);
}

std::optional<std::string_view> pseudo_filesystem_at(const std::string& path) {
  struct statfs st;
  if (statfs(path.c_str(), &st) != 0) return std::nullopt;
  return pseudo_type(st);
}

}  // namespace paths
