// Building a picker (with its refusals), starting its first scan, and
// waiting for a scan to commit its table.
#include "quarn-search/src/index/file_picker.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>
#include "platform/paths/src/pseudo_fs.h"
#include "platform/text/src/utf8.h"
#include "quarn-search/src/base/log.h"
#include "quarn-search/src/index/scan.h"
#include "quarn-search/src/index/shared.h"
#include "quarn-search/src/paths/relative_paths.h"

namespace quarn {

namespace {

// Log target for every refusal below.
constexpr std::string_view kTarget = "quarn_search::file_picker";

// $HOME, else the password database's entry for this user.
std::optional<std::string> home_dir() {
  // An empty HOME counts as unset and falls through to the password database; with neither, there
  // is no home and the home-folder refusal is skipped.
  if (const char* home = getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return std::string(pw->pw_dir);
  return std::nullopt;
}

// A path that is only a root ("/") has no parent.
bool has_no_parent(const std::filesystem::path& path) {
  // Holds for "/" (root "/", empty relative part), not for "/tmp", and not for a relative path,
  // which has no root.
  return path.has_root_path() && path.relative_path().empty();
}

// The refusals again on the canonical form, with the same messages.
std::optional<Error> refuse_equivalent_base(const std::filesystem::path& canonical,
                                            const std::filesystem::path& given, const FilePickerOptions& options) {
  // The message names the path as given, not its canonical form. A refused home folder reports
  // `filesystem_root` as well.
  if (has_no_parent(canonical) && !options.allow_filesystem_root) {
    logging::error(kTarget, fmt::format("Refusing to index filesystem root: {}", given.string()));
    return Error::filesystem_root(given);
  }
  if (options.allow_home_dir) return std::nullopt;
  auto home = home_dir();
  if (!home) return std::nullopt;
  // Home is canonicalized too, so a home reached through a link still matches; if that fails,
  // nothing is refused.
  auto canonical_home = canonicalize_path(*home);
  if (canonical_home && *canonical_home == canonical) {
    logging::error(kTarget, fmt::format("Refusing to index home directory: {}", given.string()));
    return Error::filesystem_root(given);
  }
  return std::nullopt;
}

}  // namespace

// Every mode other than Ai is named "Neovim".
std::string_view engine_mode_name(EngineMode mode) { return mode == EngineMode::Ai ? "Ai" : "Neovim"; }

ContentCacheBudget auto_content_budget(std::size_t file_count) {
  // Three tiers by file count, each capped at 10 MiB per file: up to 10000 files allows 30000
  // files and 512 MiB, up to 50000 allows 10000 and 256 MiB, beyond that 5000 and 128 MiB. For
  // example, 20000 files falls in the middle tier.
  if (file_count <= 10000) return ContentCacheBudget(30000, 536870912, 10485760);
  if (file_count <= 50000) return ContentCacheBudget(10000, 268435456, 10485760);
  return ContentCacheBudget(5000, 134217728, 10485760);
}

FilePickerOptions file_picker_options_default() { return FilePickerOptions{}; }

std::expected<FilePicker, Error> file_picker_new(FilePickerOptions options) {
  std::filesystem::path path(options.base_path);
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (ec) {
    logging::error(kTarget, fmt::format("Base path does not exist: {}", path.string()));
    return std::unexpected(Error::invalid_path(path));
  }
  // The literal "/" is caught here, before canonicalization.
  if (has_no_parent(path) && !options.allow_filesystem_root) {
    logging::error(kTarget, fmt::format("Refusing to index filesystem root: {}", path.string()));
    return std::unexpected(Error::filesystem_root(path));
  }
  if (!options.allow_home_dir) {
    // A plain string comparison with HOME, so forms such as "~/." pass here and are caught by
    // `refuse_equivalent_base`.
    if (auto home = home_dir(); home && *home == options.base_path) {
      logging::error(kTarget, fmt::format("Refusing to index home directory: {}", path.string()));
      return std::unexpected(Error::filesystem_root(path));
    }
  }
  const std::filesystem::path base = canonical_or_given(path);
  // "/." or "~/." name the root or the home folder as surely as "/" does.
  if (auto refused = refuse_equivalent_base(base, path, options)) return std::unexpected(*refused);
  // The kernel's trees have no files to offer, and walking one never ends.
  if (auto pseudo = paths::pseudo_filesystem_at(base.native())) {
    logging::error(kTarget, fmt::format("Refusing to index kernel pseudo file system ({}): {}", *pseudo,
                                        path.string()));
    return std::unexpected(Error::invalid_path(path));
  }

  std::string trace_id = new_trace_id();
  FilePicker picker(trace_span(trace_id, "picker"));
  picker.base_path = std::move(base);
  picker.trace_id = std::move(trace_id);
  // Records whether the caller chose a budget; scans replace the budget by `auto_content_budget`
  // only when it is false.
  picker.budget_given = options.content_cache_budget.has_value();
  picker.content_cache_budget =
      std::make_shared<ContentCacheBudget>(options.content_cache_budget.value_or(ContentCacheBudget{}));
  // Shared so that a scan job can count files without holding the picker lock.
  picker.scanned_files_count = std::make_shared<std::atomic<std::size_t>>(0);
  picker.mode = options.mode;
  picker.warmup = options.warmup;
  picker.content_indexing = options.content_indexing;
  picker.watch = options.watch;
  picker.follow_links = options.follow_links;
  picker.allow_filesystem_root = options.allow_filesystem_root;
  picker.allow_home_dir = options.allow_home_dir;
  picker.status_reader = std::move(options.status_reader);
  picker.start_watcher = std::move(options.start_watcher);
  return picker;
}

std::expected<void, Error> init_shared_picker(const SharedPicker& handle, const SharedFrecency& frecency,
                                              FilePickerOptions options) {
  auto made = file_picker_new(std::move(options));
  if (!made) return std::unexpected(made.error());
  FilePicker& picker = *made;
  logging::info(kTarget, fmt::format("Spawning background threads: base_path={}, warmup={}, content_indexing={}, mode={}",
                                     picker.base_path.string(), picker.warmup, picker.content_indexing,
                                     engine_mode_name(picker.mode)));
  // Set before the picker is published, so that `wait_for_scan` never sees the new picker as idle
  // before its first scan.
  picker.signals.is_scanning->store(true);
  // The first job claims the picker's scan before anyone else can see it.
  ScanJob job = make_scan_job(picker, handle, frecency, /*auto_budget=*/true, /*initial_scan=*/true,
                              ScanClaim::take_fresh(picker.signals.scan_claimed));

  std::optional<FilePicker> previous;
  {
    PickerWriteGuard guard = handle.write();
    // The old picker, if any, is moved out under the write lock.
    previous = std::exchange(*guard, std::move(picker));
  }
  // An earlier picker is torn down here, after the lock is released.
  previous.reset();

  spawn_scan_thread(std::move(job));
  return {};
}

bool wait_for_scan(const SharedPicker& handle, std::chrono::nanoseconds limit) {
  // Only the flag is copied, so polling holds no picker lock.
  SharedFlag is_scanning;
  {
    PickerReadGuard guard = handle.read();
    // An empty handle has no scan to wait for.
    if (!guard->has_value()) return true;
    is_scanning = (*guard)->signals.is_scanning;
  }
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (!is_scanning->load()) return true;
    // Polled every 10 ms, so a 25 ms limit gives about three checks; with a zero limit a running
    // scan gives false at once.
    if (std::chrono::steady_clock::now() - start >= limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string debug_form(const FilePicker& picker) {
  // The base path is made valid UTF-8 before quoting.
  return fmt::format("FilePicker {{ base_path: {}, sync_data: {}, is_scanning: {}, scanned_files_count: {}, .. }}",
                     text::debug_quoted(text::to_valid_utf8(picker.base_path.native())), debug_form(picker.sync_data),
                     picker.is_scanning(), picker.scanned_count());
}

}  // namespace quarn
