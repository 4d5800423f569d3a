// Single-bit flips over every page of real stores whose trees are two deep:
// each flipped file is opened, read and written in a child process, and
// none may crash, abort or hang. The outcomes are counted and printed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>

#include "platform/log/src/log.h"
#include "quarn-search/tests/dbs/crafted_store.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
namespace layout = lmdb_layout;
using dbs_test::ManualClock;
using dbs_test::StoreFile;

using dbs_test::Kind;

constexpr int kPaths = 400;

// How a child ended, as its exit code.
enum Outcome : int {
  kReadFine = 0,
  kReadWithErrors = 1,  // an operation gave an error value (a value that does not decode)
  kOpenFailed = 2,
  kLeftDamage = 3,  // opened as sound, and the writes left a file the checker refuses
  kOutcomes = 4,
};

// Every stored path is read, the clean-up pass runs over a day on which
// half the accesses are stale, and old and new paths are written.
Outcome use_frecency(const fs::path& dir) {
  ManualClock clock;
  clock.now += 31 * dbs_test::kDay;
  bool errors = false;
  {
    auto store = open_frecency_tracker(dir, dbs_test::quick_frecency(clock));
    if (!store) return kOpenFailed;
    errors |= !frecency_db_stats(*store);
    for (int i = 0; i < kPaths; ++i) errors |= !get_accesses(*store, dbs_test::frecency_path(i));
    errors |= !purge_stale_data(*store);
    for (int i = 0; i < 24; ++i) errors |= !track_access(*store, dbs_test::frecency_path(i * 17 % kPaths));
    errors |= !track_access(*store, dbs_test::frecency_path(kPaths + 1));
    errors |= get_access_count(*store, dbs_test::frecency_path(kPaths + 1)) != 1;
  }
  if (dbs_test::check_store(dir)) return kLeftDamage;
  return errors ? kReadWithErrors : kReadFine;
}

Outcome use_query(const fs::path& dir) {
  ManualClock clock;
  bool errors = false;
  {
    auto tracker = open_query_tracker(dir, dbs_test::quick_query(clock));
    if (!tracker) return kOpenFailed;
    errors |= !query_db_stats(*tracker);
    for (std::size_t offset = 0; offset < 64; offset += 7) {
      errors |= !get_historical_query(*tracker, "/project", offset);
      errors |= !get_historical_grep_query(*tracker, "/project-1", offset);
    }
    for (int i = 0; i < 12; ++i) {
      const std::string text = "query " + std::string(120, '-') + std::to_string(i);
      errors |= !get_last_file_for_query(*tracker, "/project", text, 0);
      errors |= !track_query_completion(*tracker, "/project", text, dbs_test::frecency_path(i + 1));
      errors |= !track_grep_query(*tracker, "/project-" + std::to_string(i % 4), text);
    }
  }
  if (dbs_test::check_store(dir)) return kLeftDamage;
  return errors ? kReadWithErrors : kReadFine;
}

struct Flip {
  std::size_t byte;
  int bit;
};

// Bits drawn from each region: the meta pages' fields (the newer meta's
// the most, as LMDB reads it), and on every other page its header and
// first node offsets, then the rest of the page.
std::vector<Flip> choose_flips(const StoreFile& f, std::mt19937& random) {
  std::vector<Flip> flips;
  auto draw = [&](std::size_t from, std::size_t n, std::size_t count) {
    std::uniform_int_distribution<std::size_t> any(from, from + n - 1);
    for (std::size_t i = 0; i < count; ++i) flips.push_back({any(random), static_cast<int>(random() % 8)});
  };
  const std::size_t meta_size = layout::kPageHeader + layout::kMetaBody;
  draw(f.page(f.newer_meta()), meta_size, 320);
  draw(f.page(1 - f.newer_meta()), meta_size, 80);
  for (std::uint64_t p = 2; p < f.pages(); ++p) {
    draw(f.page(p), layout::kPageHeader + 16, 40);
    draw(f.page(p) + layout::kPageHeader + 16, f.psize() - layout::kPageHeader - 16, 24);
  }
  return flips;
}

struct Running {
  pid_t pid;
  fs::path dir;
  std::string what;
};

class FlipFuzz : public testing::Test {
 protected:
  // Runs one child per flip, a few at a time, and counts how they ended.
  void run(Kind kind, const std::vector<char>& pristine, const std::vector<Flip>& flips) {
    const std::size_t parallel = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
    std::vector<Running> running;
    std::size_t next = 0;
    while (next < flips.size() || !running.empty()) {
      while (next < flips.size() && running.size() < parallel) running.push_back(start(kind, pristine, flips[next++]));
      int status = 0;
      const pid_t pid = waitpid(-1, &status, 0);
      auto it = std::find_if(running.begin(), running.end(), [&](const Running& r) { return r.pid == pid; });
      if (it == running.end()) {
        ADD_FAILURE() << "waitpid gave " << pid;
        return;
      }
      count(*it, status);
      *it = running.back();
      running.pop_back();
    }
  }

  Running start(Kind kind, const std::vector<char>& pristine, const Flip& flip) {
    const fs::path dir = root_.path() / std::to_string(count_++) / "store";
    fs::create_directories(dir);
    // Written from the one pristine buffer: the parent stays small, so
    // that forking it stays cheap.
    const int fd = ::open((dir / "data.mdb").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const char flipped = static_cast<char>(pristine[flip.byte] ^ (1 << flip.bit));
    const bool written = fd >= 0 && ::write(fd, pristine.data(), pristine.size()) == static_cast<ssize_t>(pristine.size()) &&
                         ::pwrite(fd, &flipped, 1, static_cast<off_t>(flip.byte)) == 1;
    if (fd >= 0) ::close(fd);
    EXPECT_TRUE(written);
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(60);  // a child that hangs ends with SIGALRM
      logging::set_sink([](std::string_view) {});  // thousands of ERROR lines otherwise
      _exit(kind == Kind::Frecency ? use_frecency(dir) : use_query(dir));
    }
    const std::string what = std::string(kind == Kind::Frecency ? "frecency" : "query tracker") + " byte " +
                             std::to_string(flip.byte) + " bit " + std::to_string(flip.bit);
    return Running{pid, dir, what};
  }

  void count(const Running& r, int status) {
    bool moved = false;
    for (const auto& e : fs::directory_iterator(r.dir.parent_path()))
      moved |= e.path().filename().native().starts_with("store.damaged-");
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
      ADD_FAILURE() << r.what << ": the child hung";
      ++hung_;
    } else if (WIFSIGNALED(status)) {
      ADD_FAILURE() << r.what << ": the child died of signal " << WTERMSIG(status);
      ++signalled_;
    } else if (WEXITSTATUS(status) >= kOutcomes || WEXITSTATUS(status) == kOpenFailed) {
      ADD_FAILURE() << r.what << ": the store did not open (exit " << WEXITSTATUS(status) << ")";
      ++outcomes_[kOpenFailed];
    } else if (moved) {
      ++moved_aside_;
      if (WEXITSTATUS(status) != kReadFine) ADD_FAILURE() << r.what << ": the fresh store failed";
    } else {
      ++outcomes_[WEXITSTATUS(status)];
    }
    fs::remove_all(r.dir.parent_path());
  }

  std::size_t total() const {
    std::size_t n = moved_aside_ + hung_ + signalled_;
    for (std::size_t o : outcomes_) n += o;
    return n;
  }

  testsupport::TempDir root_;
  std::size_t count_ = 0;
  std::size_t outcomes_[kOutcomes] = {};
  std::size_t moved_aside_ = 0, hung_ = 0, signalled_ = 0;
};

TEST_F(FlipFuzz, NoSingleBitFlipCrashesAbortsOrHangs) {
  std::mt19937 random(31);
  std::size_t pages = 0;
  for (Kind kind : {Kind::Frecency, Kind::Query}) {
    testsupport::TempDir made;
    ManualClock clock;
    ASSERT_TRUE(kind == Kind::Frecency ? dbs_test::make_frecency_store(made.path(), clock, kPaths)
                                       : dbs_test::make_query_store(made.path(), clock));
    StoreFile f(made.path() / "data.mdb");
    const std::size_t tree = kind == Kind::Frecency ? f.main_db() : f.data_of(f.node(f.root(f.main_db()), 1));
    ASSERT_GE(f.get<std::uint16_t>(StoreFile::depth_of(tree)), 2);
    ASSERT_EQ(dbs_test::check_store(made.path()), std::nullopt);
    pages += f.pages();
    run(kind, std::vector<char>(f.bytes.begin(), f.bytes.end()), choose_flips(f, random));
  }
  std::printf("pages: %zu; flips: %zu; read fine: %zu; read with errors: %zu; moved aside: %zu; opened but left damaged by "
              "the writes: %zu; open failed: %zu; signals: %zu; hangs: %zu\n",
              pages, total(), outcomes_[kReadFine], outcomes_[kReadWithErrors], moved_aside_, outcomes_[kLeftDamage],
              outcomes_[kOpenFailed], signalled_, hung_);
  EXPECT_EQ(signalled_ + hung_ + outcomes_[kOpenFailed], 0u);
  // Both roads were taken: the fuzz reached the checker and got past it.
  EXPECT_GT(moved_aside_, 0u);
  EXPECT_GT(outcomes_[kReadFine], 0u);
}

}  // namespace
}  // namespace quarn
