// A picker built from options the engine filled reads git statuses in its
// first scan, as the server's pickers do.
#include "quarn-search/src/engine/engine_hooks.h"

#include <gtest/gtest.h>

#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/src/table/file_lookup.h"
#include "quarn-search/tests/index/scan_fixture.h"

namespace quarn {
namespace {

TEST(EngineHooks, PickersFromFilledOptionsCarryGitStatuses) {
  scantest::IsolatedHome home;
  testsupport::TempDir dir;
  const std::filesystem::path root = *canonicalize_path(dir.path());
  scantest::git_init(root);
  dir.write("tracked.txt", "t\n");
  dir.write("clean.txt", "c\n");
  scantest::git(root, "add -A");
  scantest::git(root, "commit -qm init");
  // After the commit, tracked.txt is edited and new.txt is written but never added, so the scan
  // meets one changed tracked file, one untracked file and one unchanged file.
  dir.write("tracked.txt", "changed\n");
  dir.write("new.txt", "n\n");

  FilePickerOptions options = file_picker_options_default();
  // The default options have no status reader; only install_engine_hooks fills it in.
  EXPECT_FALSE(options.status_reader);
  install_engine_hooks(options);
  ASSERT_TRUE(options.status_reader);
  options.base_path = root.string();
  // With watching off, the statuses checked below come from the first scan alone.
  options.watch = false;
  SharedPicker handle;
  ASSERT_TRUE(init_shared_picker(handle, shared_frecency_new(), options));
  ASSERT_TRUE(scantest::wait_for_initial_scan(handle));

  PickerReadGuard guard = handle.read();
  const FilePicker& picker = **guard;
  auto status = [&](const char* rel) {
    // Files are found by absolute path against the picker's base path; a missing file fails the
    // expectation and yields nullopt instead of indexing the table.
    auto index = find_file_index(picker.sync_data, root / rel, picker.base_path);
    EXPECT_TRUE(index) << rel;
    return index ? picker.sync_data.files[*index].git_status() : std::nullopt;
  };
  EXPECT_EQ(status("tracked.txt"), 0x100u);
  EXPECT_EQ(status("new.txt"), 0x80u);
  // After the scan, the unchanged committed file has no status at all, not a zero word.
  EXPECT_EQ(status("clean.txt"), std::nullopt);
}

}  // namespace
}  // namespace quarn
