// Picker construction: refusals with their log lines, the content budget
// table, and waiting on a handle.
#include "quarn-search/src/index/file_picker.h"

#include <gtest/gtest.h>

#include "quarn-search/src/index/shared.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/tests/index/scan_fixture.h"

namespace quarn {
namespace {

using scantest::IsolatedHome;
using scantest::LogCapture;

// Default options on the given base with the watcher switched off.
FilePickerOptions options_for(const std::string& base) {
  FilePickerOptions options = file_picker_options_default();
  options.base_path = base;
  options.watch = false;
  return options;
}

TEST(FilePickerNew, RefusesMissingRootHomeAndPseudoFileSystemsWithTheirLogLines) {
  IsolatedHome home;
  struct Case {
    std::string base;
    ErrorKind kind;
    std::string log;
  };
  const std::string home_dir = home.path().string();
  const std::string missing = home_dir + "/does-not-exist";
  const Case cases[] = {
      {missing, ErrorKind::InvalidPath, "Base path does not exist: " + missing},
      {"/", ErrorKind::FilesystemRoot, "Refusing to index filesystem root: /"},
      {home_dir, ErrorKind::FilesystemRoot, "Refusing to index home directory: " + home_dir},
      // Spellings whose canonical form is the root or the home folder.
      {"/.", ErrorKind::FilesystemRoot, "Refusing to index filesystem root: /."},
      {"/tmp/..", ErrorKind::FilesystemRoot, "Refusing to index filesystem root: /tmp/.."},
      {home_dir + "/.", ErrorKind::FilesystemRoot, "Refusing to index home directory: " + home_dir + "/."},
      {home_dir + "/", ErrorKind::FilesystemRoot, "Refusing to index home directory: " + home_dir + "/"},
      // Kernel pseudo file systems, also through a link.
      {"/proc/self", ErrorKind::InvalidPath, "Refusing to index kernel pseudo file system (proc): /proc/self"},
      {"/sys/class", ErrorKind::InvalidPath, "Refusing to index kernel pseudo file system (sysfs): /sys/class"},
      {home_dir + "/sys", ErrorKind::InvalidPath,
       "Refusing to index kernel pseudo file system (sysfs): " + home_dir + "/sys"},
  };
  // The link home/sys points at /sys and is made before the loop, so the last case reaches sysfs
  // through a link and is logged under the link's spelling.
  std::filesystem::create_directory_symlink("/sys", home.path() / "sys");
  for (const Case& c : cases) {
    // A fresh capture per case, so contains only sees the lines logged while this case's
    // construction runs.
    LogCapture logs;
    auto picker = file_picker_new(options_for(c.base));
    ASSERT_FALSE(picker.has_value()) << c.base;
    EXPECT_EQ(picker.error().kind(), c.kind) << c.base;
    EXPECT_TRUE(logs.contains(c.log)) << c.base;
    // Root and home refusals keep the base exactly as spelt in error.path(), and their message
    // must not repeat it; the spelling shows only in the log line.
    if (c.kind == ErrorKind::FilesystemRoot) {
      EXPECT_EQ(picker.error().path(), std::filesystem::path(c.base));
      EXPECT_EQ(picker.error().message().find(c.base), std::string::npos);
    }
  }
}

TEST(FilePickerNew, AllowFlagsAdmitTheRootAndTheHomeFolderInAnySpelling) {
  IsolatedHome home;
  const std::string home_dir = home.path().string();

  // Once allow_home_dir admits them, both spellings canonicalise to the plain home path.
  for (const std::string& spelling : {home_dir, home_dir + "/."}) {
    FilePickerOptions allow_home = options_for(spelling);
    allow_home.allow_home_dir = true;
    auto admitted = file_picker_new(allow_home);
    ASSERT_TRUE(admitted.has_value()) << spelling;
    EXPECT_EQ(admitted->base_path, std::filesystem::path(home_dir));
  }
  // A folder below the home folder is not the home folder.
  std::filesystem::create_directory(home.path() / "project");
  // home/project/. resolves to a folder below the home folder, so it is admitted without any allow
  // flag.
  EXPECT_TRUE(file_picker_new(options_for(home_dir + "/project/.")).has_value());

  // With allow_filesystem_root set, "/" and "/." both yield base_path "/".
  for (const char* spelling : {"/", "/."}) {
    FilePickerOptions allow_root = options_for(spelling);
    allow_root.allow_filesystem_root = true;
    auto root = file_picker_new(allow_root);
    ASSERT_TRUE(root.has_value()) << spelling;
    EXPECT_EQ(root->base_path, std::filesystem::path("/"));
  }
}

TEST(FilePickerNew, CanonicalisesTheBaseAndCopiesTheOptions) {
  IsolatedHome home;
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir.path() / "real");
  std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "link");

  // The base is given through the link, so base_path must be the canonical real folder. Mode,
  // follow_links and the explicit budget (max_files 7) are copied, and giving a budget sets
  // budget_given.
  FilePickerOptions options = options_for((dir.path() / "link").string());
  options.mode = EngineMode::Ai;
  options.follow_links = true;
  options.content_cache_budget = ContentCacheBudget(7, 8, 9);
  auto picker = file_picker_new(options);
  ASSERT_TRUE(picker.has_value());
  EXPECT_EQ(picker->base_path, *canonicalize_path(dir.path() / "real"));
  EXPECT_EQ(picker->mode, EngineMode::Ai);
  EXPECT_TRUE(picker->follow_links);
  EXPECT_TRUE(picker->budget_given);
  EXPECT_EQ(picker->content_cache_budget->max_files, 7u);
  // The trace id has 16 characters, and a picker that has only been constructed reports no scan.
  EXPECT_EQ(picker->trace_id.size(), 16u);
  EXPECT_FALSE(picker->is_scanning());
}

TEST(ContentBudget, AutomaticTableAtItsBoundaries) {
  struct Case {
    std::size_t files;
    std::uint64_t max_files;
    std::uint64_t max_bytes;
  };
  // Up to 10000 files give 30000 files and 512 MiB; 10001 to 50000 give 10000 files and 256 MiB;
  // above 50000 give 5000 files and 128 MiB. Every tier keeps a 10 MiB per-file limit, and a
  // default-built budget equals the middle tier.
  const Case cases[] = {
      {0, 30000, 536870912},      {10000, 30000, 536870912}, {10001, 10000, 268435456},
      {50000, 10000, 268435456},  {50001, 5000, 134217728},
  };
  for (const Case& c : cases) {
    ContentCacheBudget budget = auto_content_budget(c.files);
    EXPECT_EQ(budget.max_files, c.max_files) << c.files;
    EXPECT_EQ(budget.max_bytes, c.max_bytes) << c.files;
    EXPECT_EQ(budget.max_file_size, 10485760u) << c.files;
  }
  ContentCacheBudget defaults;
  EXPECT_EQ(defaults.max_files, 10000u);
  EXPECT_EQ(defaults.max_bytes, 268435456u);
}

TEST(SharedPickerHandle, EmptyHandleWaitsForNothingAndRefusalLeavesItEmpty) {
  IsolatedHome home;
  SharedPicker handle;
  // An empty handle has no scan to wait for, so even a zero timeout succeeds.
  EXPECT_TRUE(wait_for_scan(handle, std::chrono::seconds(0)));

  // The home folder is refused, and the failed start leaves the handle holding no picker.
  auto refused = init_shared_picker(handle, shared_frecency_new(), options_for(home.path().string()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::FilesystemRoot);
  EXPECT_FALSE(handle.read()->has_value());
}

TEST(SharedPickerHandle, WaitTimesOutWhileAScanIsMarkedRunning) {
  testsupport::TempDir dir;
  auto picker = file_picker_new(options_for(dir.path().string()));
  ASSERT_TRUE(picker.has_value());
  // The flag is taken before the picker moves into the handle, and the test's copy still drives
  // the waits below, so both refer to the same flag.
  SharedFlag scanning = picker->signals.is_scanning;
  scanning->store(true);
  SharedPicker handle;
  *handle.write() = std::move(*picker);

  auto start = std::chrono::steady_clock::now();
  // While the flag reads true the wait returns false, and only after the full 30 ms; once the flag
  // is cleared, the same wait returns true.
  EXPECT_FALSE(wait_for_scan(handle, std::chrono::milliseconds(30)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  scanning->store(false);
  EXPECT_TRUE(wait_for_scan(handle, std::chrono::milliseconds(30)));
}

TEST(SharedFrecencyHandle, NewHandlesAreEmptyAndDisabled) {
  SharedFrecency frecency = shared_frecency_new();
  EXPECT_FALSE(frecency.enabled);
  auto guard = shared_frecency_read(frecency);
  ASSERT_TRUE(guard.has_value());
  // The read itself succeeds, and the guard holds a null pointer.
  EXPECT_EQ(**guard, nullptr);
  EXPECT_FALSE(shared_query_tracker_new().enabled);
}

TEST(SharedFrecencyHandle, AWriterThatThrowsPoisonsTheLock) {
  SharedFrecency frecency = shared_frecency_new();
  try {
    // The exception leaves this scope while the write guard is held; afterwards a read fails with
    // AcquireFrecencyLock instead of returning the data.
    auto guard = SharedFrecency::Lock::write(frecency.lock);
    ASSERT_TRUE(guard.has_value());
    throw std::runtime_error("store update failed");
  } catch (const std::runtime_error&) {
  }
  auto read = shared_frecency_read(frecency);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), ErrorKind::AcquireFrecencyLock);
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

TEST(DebugForms, PickerAndHandleShowTheirStateWithoutWaiting) {
  testsupport::TempDir dir;
  auto picker = file_picker_new(options_for(dir.path().string()));
  ASSERT_TRUE(picker.has_value());
  // The form names the base path first and sums up sync_data by counts and None markers rather
  // than listing files.
  std::string form = debug_form(*picker);
  EXPECT_TRUE(form.starts_with("FilePicker { base_path: \"" + picker->base_path.string() + "\"")) << form;
  EXPECT_NE(form.find("sync_data: FileSync { git_workdir: None, files: 0 items,"), std::string::npos) << form;
  EXPECT_NE(form.find("chunked_paths: None }, is_scanning: false, scanned_files_count: 0, .. }"), std::string::npos)
      << form;

  SharedPicker handle;
  EXPECT_EQ(debug_form(handle), "SharedPicker { data: None }");
  *handle.write() = std::move(*picker);
  EXPECT_TRUE(debug_form(handle).starts_with("SharedPicker { data: Some(FilePicker { ")) << debug_form(handle);
  auto writer = handle.write();
  // While this write guard is held, debug_form reports <locked> instead of blocking on the lock.
  EXPECT_EQ(debug_form(handle), "SharedPicker { data: <locked> }");
}

TEST(DebugForms, ChunkedStringShowsItsChunkCount) {
  // The fields are first 7, byte_len 17 and filename_offset 4; 17 bytes need two 16-byte chunks,
  // shown as chunks: 2.
  ChunkedString path{7, 17, 4};
  EXPECT_EQ(debug_form(path), "ChunkedString { first: 7, chunks: 2, byte_len: 17, filename_offset: 4 }");
}

}  // namespace
}  // namespace quarn
