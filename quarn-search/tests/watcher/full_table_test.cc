// A table without free slots: what it refuses is logged once for a batch or
// an owner round, after the picker's lock, and the rescan that follows
// brings the files in.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "platform/log/src/log.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/src/watcher/event_handler.h"
#include "quarn-search/src/watcher/owner_thread.h"
#include "quarn-search/tests/watcher/watcher_fixture.h"

namespace quarn {
namespace {

using fswatch::Event;

// Matched with find rather than compared whole, so the sink's prefix, such as the level word
// checked below, may come before it.
constexpr std::string_view kCapacityLine =
    "quarn_search::stable_vec: StableVec: capacity exhausted — dropping item to prevent reallocation";
constexpr std::string_view kRescanLine = "Watcher faced limit of index overflow. Triggering rescan";

// The log's lines, each with whether a writer could have taken the picker's
// lock at the moment it was written.
class LinesAndLock {
 public:
  // lock_free holds whether try_lock on the picker's lock succeeded when the line was written;
  // false means some holder had the lock at that moment.
  struct Line {
    std::string text;
    bool lock_free;
  };

  explicit LinesAndLock(const SharedPicker& picker) : state_(std::make_shared<State>()) {
    // The sink shares State through a shared_ptr, but it holds the picker's cell only by pointer,
    // so the picker must outlive this object, whose destructor removes the sink. The lock is
    // released right after the probe so the sink never holds it while a writer waits.
    logging::set_sink([state = state_, cell = &picker.cell()](std::string_view line) {
      const bool free = cell->lock.try_lock();
      if (free) cell->lock.unlock();
      std::lock_guard lock(state->mutex);
      state->lines.push_back({std::string(line), free});
    });
  }
  ~LinesAndLock() { logging::reset_sink(); }

  // Returns a copy taken under the mutex, so the caller can read it while the sink may still be
  // writing.
  std::vector<Line> lines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
  }

 private:
  struct State {
    std::mutex mutex;  // guards lines
    std::vector<Line> lines;
  };
  std::shared_ptr<State> state_;
};

class FullTable : public testing::Test {
 protected:
  // The seed file and the wait let the first scan finish before a test reshapes the table with
  // leave_free.
  FullTable() : root_(*canonicalize_path(dir_.path())) {
    dir_.write("seed.txt", "s");
    picker_ = scantest::start_picker(root_);
    EXPECT_TRUE(scantest::wait_for_initial_scan(picker_));
  }

  // Leaves `free` slots in the table; returns its capacity.
  std::size_t leave_free(std::size_t free) {
    // Rebuilds the table from its current items under the write guard so that only `free` slots
    // stay open, for example 2 left free for the 7 files added below.
    PickerWriteGuard guard = picker_.write();
    FileSync& sync = (*guard)->sync_data;
    std::vector<FileItem> items(sync.files.begin(), sync.files.end());
    sync.files = StableVec<FileItem>(std::move(items), free);
    return sync.files.capacity();
  }

  const void* identity() const {
    PickerReadGuard guard = picker_.read();
    return picker_identity(**guard);
  }

  scantest::IsolatedHome home_;
  testsupport::TempDir dir_;
  std::filesystem::path root_;
  SharedPicker picker_;
};

TEST_F(FullTable, RefusedFilesAreLoggedOnceAfterTheLockThenRescanned) {
  struct Case {
    const char* name;
    std::string folder;
    std::function<void(const std::vector<std::filesystem::path>&)> add;
  };
  // A batch reaches the table through delivered create events; an owner round reaches it through
  // inject_existing_files on the folder of the first file.
  const Case cases[] = {
      {"a batch", "new-batch",
       [this](const std::vector<std::filesystem::path>& files) {
         std::vector<Event> events;
         for (const auto& f : files) events.push_back(Event::created(fswatch::CreateKind::File, f.string()));
         watchtest::deliver(picker_, root_, std::move(events));
       }},
      {"an owner round", "new-round",
       [this](const std::vector<std::filesystem::path>& files) {
         PathAdmission admission(root_, false, false);
         auto queue = make_watcher_git_queue(std::nullopt);
         inject_existing_files({files.front().parent_path()}, picker_, identity(), shared_frecency_new(), admission,
                               *queue);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& folder = c.folder;
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 7; ++i) files.push_back(dir_.write(folder + "/f" + std::to_string(i) + ".txt", "n"));
    // With 7 files and 2 free slots, 2 are admitted and 5 refused, so length reaches capacity: the
    // line must read len=cap capacity=cap dropped=5.
    const std::size_t capacity = leave_free(2);
    std::vector<LinesAndLock::Line> lines;
    {
      // Lines are copied inside this scope, and leaving it removes the sink before the rescan is
      // awaited below.
      LinesAndLock log(picker_);
      c.add(files);
      lines = log.lines();
    }
    std::vector<std::size_t> capacity_lines;
    // Starting at lines.size() makes a missing rescan line fail the EXPECT_LT below.
    std::size_t rescan_line = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].text.find(kCapacityLine) != std::string::npos) capacity_lines.push_back(i);
      if (lines[i].text.find(kRescanLine) != std::string::npos) rescan_line = std::min(rescan_line, i);
    }
    // One capacity line per case: a single report covers all 5 refused files.
    ASSERT_EQ(capacity_lines.size(), 1u);
    const LinesAndLock::Line& line = lines[capacity_lines[0]];
    EXPECT_TRUE(line.lock_free) << line.text;
    EXPECT_NE(line.text.find(" ERROR "), std::string::npos) << line.text;
    const std::string cap = std::to_string(capacity);
    EXPECT_NE(line.text.find("len=" + cap + " capacity=" + cap + " dropped=5"), std::string::npos) << line.text;
    EXPECT_LT(capacity_lines[0], rescan_line) << "the rescan follows";
    // The rescan's table holds every file.
    EXPECT_TRUE(watchtest::eventually([&] {
      std::vector<std::string> table = scantest::table_paths(picker_);
      return std::ranges::count_if(table, [&](const std::string& p) { return p.starts_with(folder + "/"); }) == 7;
    }));
    // The rescan must finish before the next case calls leave_free, or it could rebuild the table
    // under the next case's setup.
    ASSERT_TRUE(wait_for_scan(picker_, std::chrono::seconds(10)));
  }
}

}  // namespace
}  // namespace quarn
