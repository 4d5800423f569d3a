// The live table against a fresh scan of the same folder, once the watcher
// has taken in each step: the ways the two once parted, then random steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <functional>
#include <random>

#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/src/watcher/background_watcher.h"
#include "quarn-search/tests/watcher/watcher_fixture.h"
#include "tests/support/shell.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Paths = std::set<std::string>;
using testsupport::quoted;
using testsupport::shell;

// Rescans and sanitizer builds take their time; a settled table never changes.
constexpr std::chrono::milliseconds kSettle = 30s;

void write(const fs::path& path, std::string_view text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string listed(const Paths& paths) {
  constexpr std::size_t kShown = 12;
  std::string out;
  std::size_t shown = 0;
  for (const std::string& p : paths) {
    if (shown++ == kShown) break;
    out += (out.empty() ? "" : ", ") + p;
  }
  if (paths.size() > kShown) out += ", and " + std::to_string(paths.size() - kShown) + " more";
  return "[" + out + "]";
}

// A watched folder, a fresh scan of it on demand, and the means to tell
// when the watcher has taken in every change made so far.
class LiveAndScan {
 public:
  explicit LiveAndScan(bool git)
      : top_(*canonicalize_path(dir_.path())), base_(top_ / "ws"), marks_(top_ / "marks"), git_(git) {
    fs::create_directories(base_);
    fs::create_directories(marks_);
    // Reached through a link, so no event ever tells the watcher of it:
    // only the owner thread adds what appears there.
    fs::create_directory_symlink(marks_, base_ / "mark");
    if (git) scantest::git_init(base_);
  }

  const fs::path& base() const { return base_; }
  bool git() const { return git_; }

  void start() {
    if (git_) {
      scantest::git(base_, "add -A");
      scantest::git(base_, "commit -qm init --allow-empty");
    }
    FilePickerOptions options = watchtest::watched_options(base_);
    options.follow_links = true;
    picker_ = watchtest::start_watched(options);
  }

  std::size_t live_count() const { return watchtest::live_paths(picker_).size(); }

  // Empty when the live table holds what a fresh scan finds; else why not.
  std::string difference() {
    if (std::string unsettled = settle(); !unsettled.empty()) return unsettled;
    Paths live;
    Paths scanned;
    // Settled, so this holds at once or never; the wait only spares a
    // sanitizer build's slow start of the scan.
    watchtest::eventually([&] {
      live = watchtest::live_paths(picker_);
      scanned = fresh_scan();
      return live == scanned;
    }, 3s);
    if (live == scanned) return {};
    Paths missing;
    Paths extra;
    std::ranges::set_difference(scanned, live, std::inserter(missing, missing.end()));
    std::ranges::set_difference(live, scanned, std::inserter(extra, extra.end()));
    return "the live table lacks " + listed(missing) + " and holds " + listed(extra) + " beyond the scan";
  }

 private:
  Paths fresh_scan() const {
    FilePickerOptions options = watchtest::watched_options(base_);
    options.watch = false;
    options.follow_links = true;
    SharedPicker scan = scantest::start_picker(options);
    if (!scantest::wait_for_initial_scan(scan, kSettle)) return {"(the fresh scan did not finish)"};
    std::vector<std::string> paths = scantest::table_paths(scan);
    return Paths(paths.begin(), paths.end());
  }

  bool scan_idle() const {
    PickerReadGuard guard = picker_.read();
    if (!guard->has_value()) return false;
    const ScanSignals& s = (*guard)->signals;
    return !s.scan_claimed->load() && !s.is_scanning->load() && !s.post_scan_busy->load() &&
           !s.rescan_pending->load();
  }

  std::shared_ptr<BackgroundWatcher> watcher() const {
    PickerReadGuard guard = picker_.read();
    return guard->has_value() ? std::dynamic_pointer_cast<BackgroundWatcher>((*guard)->background_watcher) : nullptr;
  }

  // Batches come in order, so once a file written now is in, every change
  // before it has been classified; a folder sent now is taken after every
  // folder a batch or a rescan sent before.
  std::string settle() {
    const std::string n = std::to_string(++round_);
    const std::string sentinel = "zz/s" + n + ".txt";
    const std::string previous = "zz/s" + std::to_string(round_ - 1) + ".txt";
    write(base_ / sentinel);
    fs::remove(base_ / previous);
    if (!watchtest::eventually([&] {
          Paths live = watchtest::live_paths(picker_);
          return live.contains(sentinel) && !live.contains(previous);
        }, kSettle)) {
      return "the batches did not settle";
    }
    if (!watchtest::eventually([&] { return scan_idle(); }, kSettle)) return "a rescan did not end";
    std::shared_ptr<BackgroundWatcher> w = watcher();
    if (!w) return "the watcher is gone";
    write(marks_ / ("r" + n) / "f.txt");
    w->send_folder(base_ / "mark" / ("r" + n));
    const std::string mark = "mark/r" + n + "/f.txt";
    if (!watchtest::eventually([&] { return watchtest::is_live(picker_, mark); }, kSettle)) {
      return "the owner thread did not settle";
    }
    return {};
  }

  scantest::IsolatedHome home_;
  testsupport::TempDir dir_;
  fs::path top_;
  fs::path base_;
  fs::path marks_;
  bool git_;
  SharedPicker picker_;
  int round_ = 0;
};

struct Step {
  std::string what;
  std::function<void(const fs::path& base)> act;
};

Step make(std::vector<std::string> rels) {
  std::string what = "make";
  for (const std::string& r : rels) what += " " + r;
  return {what, [rels](const fs::path& base) {
            for (const std::string& r : rels) write(base / r);
          }};
}

// A link to a file of the tree, made in place, or in a folder made
// elsewhere and moved in whole.
Step link(const std::string& rel, const std::string& target, bool in_moved_folder) {
  return {"link " + rel + " to " + target + (in_moved_folder ? " in a folder moved in" : ""),
          [=](const fs::path& base) {
            if (!in_moved_folder) {
              fs::create_directories((base / rel).parent_path());
              fs::create_symlink(base / target, base / rel);
              return;
            }
            const fs::path staging = base.parent_path() / "staging";
            fs::remove_all(staging);
            fs::create_directories(staging);
            fs::create_symlink(base / target, staging / fs::path(rel).filename());
            fs::create_directories((base / rel).parent_path().parent_path());
            fs::rename(staging, (base / rel).parent_path());
          }};
}

Step ignore_file(const std::string& rel, const std::string& text) {
  std::string shown = text;
  std::ranges::replace(shown, '\n', ' ');
  return {"write " + rel + " with " + shown, [rel, text](const fs::path& base) { write(base / rel, text); }};
}

// Many files in one go, of every kind or plain ones only.
Step bulk(const std::string& folder, int count, bool mixed = true) {
  return {"make " + std::to_string(count) + (mixed ? " files" : " plain files") + " in " + folder,
          [folder, count, mixed](const fs::path& base) {
            static const char* kNames[] = {"p", ".h", "img", "skip_", "keep_", "k"};
            static const char* kExts[] = {".txt", "", ".png", ".txt", ".txt", ".log"};
            for (int i = 0; i < count; ++i) {
              const int kind = mixed ? i % 6 : 0;
              write(base / folder / (kNames[kind] + std::to_string(i) + kExts[kind]));
            }
          }};
}

// Runs the steps one by one; the first that parts the two tables fails.
void run_steps(LiveAndScan& tables, const std::vector<Step>& steps) {
  std::string done;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i].act(tables.base());
    done += "\n  " + std::to_string(i + 1) + ". " + steps[i].what;
    std::string diff = tables.difference();
    ASSERT_TRUE(diff.empty()) << (tables.git() ? "in git" : "outside git") << ", after:" << done << "\n" << diff;
  }
}

// Each way the running server once offered what a fresh one hid, or hid
// what it offered.
TEST(AdmissionDifferential, TheWaysTheyOnceParted) {
  struct Case {
    std::string name;
    bool git;
    std::vector<Step> before;  // before the picker starts
    std::vector<Step> steps;
  };
  const std::vector<Step> left_out = {ignore_file(".ignore", "skip_me.txt\n"),
                                      make({"u/a.txt", "u/.env", "u/pic.png", "u/skip_me.txt"})};
  // Each way to a full rescan, after which the files the scan left out
  // must stay out.
  const std::vector<Step> edited_ignore = {
      {"edit the root .ignore", [](const fs::path& base) { write(base / ".ignore", "skip_me.txt\nnothing_here\n"); }}};
  const std::vector<Step> past_the_limit = {bulk("bulk", 1500)};
  // Batches small enough to be applied, until the spare slots run out;
  // plain files, so that only the rescan can part the tables.
  std::vector<Step> full_table;
  for (int i = 0; i < 6; ++i) full_table.push_back(bulk("fill" + std::to_string(i), 200, false));
  std::vector<Case> cases = {
      {"outside git: hidden, binary and .ignore'd files made",
       false,
       {ignore_file(".ignore", "skip_me.txt\n"), make({"u/a.txt"})},
       {make({"u/.env", "u/pic.png", "u/skip_me.txt"})}},
      {"outside git: a .ignore written over a file, and one made after",
       false,
       {make({"u/a.txt", "u/keep_1.txt"})},
       {ignore_file("u/.ignore", "keep_*\n"), make({"u/keep_2.txt"})}},
      {"in git: a .ignore written over a file, and one made after",
       true,
       {make({"u/a.txt", "u/keep_1.txt"})},
       {ignore_file("u/.ignore", "keep_*\n"), make({"u/keep_2.txt"})}},
      {"in git: a nested .gitignore's negation",
       true,
       {ignore_file(".gitignore", "*.log\n"), ignore_file("lib/deep/.gitignore", "!keep.log\n"),
        make({"lib/deep/a.txt"})},
       {make({"lib/deep/keep.log", "lib/deep/other.log"})}},
  };
  for (bool git : {false, true}) {
    const std::string where = git ? "in git: " : "outside git: ";
    cases.push_back({where + "a rescan for an edited .ignore", git, left_out, edited_ignore});
    cases.push_back({where + "a rescan for 1500 files at once", git, left_out, past_the_limit});
    cases.push_back({where + "a rescan for a full table", git, left_out, full_table});
    // A scan that follows links takes a link to a file as a file of its own.
    cases.push_back({where + "links to a file, made in place and moved in", git, {make({"t/target.txt"})},
                     {link("t/here.txt", "t/target.txt", false), link("moved/there.txt", "t/target.txt", true)}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveAndScan tables(c.git);
    for (const Step& s : c.before) s.act(tables.base());
    tables.start();
    run_steps(tables, c.steps);
  }
}

// Random steps over a few folders, from a fixed seed, so that a failure
// replays. Each step looks at the tree as it is on disk.
class RandomSteps {
 public:
  RandomSteps(std::uint32_t seed, const fs::path& base) : rng_(seed), base_(base) {}

  Step next() {
    ++made_;
    const std::size_t roll = pick(100);
    if (roll < 30) return make_file();
    if (roll < 45) return remove_one(files());
    if (roll < 53) return rewrite_one();
    if (roll < 63) return write_ignore(".ignore", kDotIgnoreLines);
    if (roll < 73) return write_ignore(".gitignore", kGitignoreLines);
    if (roll < 80) return remove_one(ignore_files());
    if (roll < 92) return rename_folder();
    return new_folder();
  }

  // A batch past the limit, made or taken away.
  Step bulk_step() {
    if (fs::exists(base_ / "bulk")) {
      return {"remove bulk", [](const fs::path& base) { fs::remove_all(base / "bulk"); }};
    }
    return bulk("bulk", 1100 + static_cast<int>(pick(400)));
  }

 private:
  static constexpr const char* kFolders[] = {"", "u", "u/v", "t", "lib", "lib/deep", "lib/deeper", "w", "w/x", "w/y"};
  static constexpr const char* kDotIgnoreLines[] = {"keep_*", "skip_*", "*.log", "!keep_1.txt", "!*.png",
                                                   "v/", ".h*", "!.env", "!skip_2.txt", "deep/"};
  static constexpr const char* kGitignoreLines[] = {"*.log", "!keep.log", "!k1.log", "skip_*", "!skip_2.txt",
                                                   "x/", "*.png", "!img3.png", ".env", "/keep_*"};

  std::size_t pick(std::size_t n) { return rng_() % n; }
  std::string folder() { return kFolders[pick(std::size(kFolders))]; }
  std::string in(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
  }

  std::string file_name() {
    const std::string k = std::to_string(pick(4));
    const std::string names[] = {"p" + k + ".txt", ".h" + k, ".env", "img" + k + ".png", "lib" + k + ".so",
                                 "keep_" + k + ".txt", "skip_" + k + ".txt", "k" + k + ".log", "keep.log"};
    return names[pick(std::size(names))];
  }

  Step make_file() { return make({in(folder(), file_name())}); }

  // The work tree's files and ignore files, as on disk now.
  std::vector<std::string> tree(bool ignore_files_only) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(base_, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const std::string rel = fs::relative(it->path(), base_).string();
      const bool skipped = rel == ".git" || rel == "mark" || rel == "zz" || rel == "bulk";
      if (skipped) {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file()) continue;
      const std::string name = it->path().filename().string();
      const bool ignore_file = name == ".ignore" || name == ".gitignore";
      if (ignore_file == ignore_files_only) out.push_back(rel);
    }
    std::ranges::sort(out);
    return out;
  }
  std::vector<std::string> files() const { return tree(false); }
  std::vector<std::string> ignore_files() const { return tree(true); }

  Step remove_one(const std::vector<std::string>& from) {
    if (from.empty()) return make_file();
    const std::string rel = from[pick(from.size())];
    return {"remove " + rel, [rel](const fs::path& base) { fs::remove(base / rel); }};
  }

  Step rewrite_one() {
    const std::vector<std::string> from = files();
    if (from.empty()) return make_file();
    const std::string rel = from[pick(from.size())];
    return {"rewrite " + rel, [rel](const fs::path& base) { write(base / rel, "rewritten"); }};
  }

  template <std::size_t N>
  Step write_ignore(const char* name, const char* const (&lines)[N]) {
    std::string text;
    for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) text += std::string(lines[pick(N)]) + "\n";
    return ignore_file(in(folder(), name), text);
  }

  // A folder renamed to one of the names that is free, taking its files
  // and ignore files along.
  Step rename_folder() {
    std::vector<std::pair<std::string, std::string>> moves;
    for (const char* from : kFolders) {
      for (const char* to : kFolders) {
        const std::string f = from;
        const std::string t = to;
        auto within = [](const std::string& a, const std::string& b) { return a == b || a.starts_with(b + "/"); };
        if (f.empty() || t.empty() || within(t, f) || within(f, t)) continue;
        if (fs::is_directory(base_ / f) && !fs::exists(base_ / t) && fs::is_directory((base_ / t).parent_path())) {
          moves.emplace_back(f, t);
        }
      }
    }
    if (moves.empty()) return new_folder();
    auto [from, to] = moves[pick(moves.size())];
    return {"rename " + from + " to " + to,
            [from, to](const fs::path& base) { fs::rename(base / from, base / to); }};
  }

  // A folder made elsewhere with a few files, moved in whole.
  Step new_folder() {
    const std::string name = in(folder(), "n" + std::to_string(made_));
    std::vector<std::string> names = {file_name(), file_name(), file_name()};
    if (pick(2) == 0) names.push_back(".ignore");
    return {"move in " + name + " holding " + names[0] + " " + names[1] + " " + names[2] +
                (names.size() > 3 ? " and a .ignore of skip_*" : ""),
            [name, names](const fs::path& base) {
              const fs::path staging = base.parent_path() / "staging";
              fs::remove_all(staging);
              for (const std::string& n : names) write(staging / n, n == ".ignore" ? "skip_*\n" : "x");
              fs::create_directories((base / name).parent_path());
              fs::rename(staging, base / name);
            }};
  }

  std::mt19937 rng_;
  fs::path base_;
  int made_ = 0;
};

void run_random_steps(bool git) {
  constexpr int kSteps = 60;
  LiveAndScan tables(git);
  const fs::path& base = tables.base();
  write(base / ".ignore", "skip_me.txt\n");
  write(base / "u" / "a.txt");
  write(base / "lib" / "deep" / "a.txt");
  if (git) {
    write(base / ".gitignore", "*.log\n");
    write(base / "lib" / "deep" / ".gitignore", "!keep.log\n");
    // Tracked, yet matched by .gitignore: a scan leaves it out.
    write(base / "tracked.log");
    scantest::git(base, "add -f tracked.log");
  }
  tables.start();
  RandomSteps random(39, base);
  std::vector<Step> steps;
  for (int i = 0; i < kSteps; ++i) {
    // Each step depends on the tree the ones before left, so they are
    // drawn as they run.
    steps.push_back(i % 20 == 19 ? random.bulk_step() : random.next());
    run_steps(tables, {steps.back()});
    if (::testing::Test::HasFatalFailure()) {
      std::string all;
      for (const Step& s : steps) all += "\n  " + s.what;
      FAIL() << "steps so far:" << all;
    }
  }
  std::cout << (git ? "in git: " : "outside git: ") << steps.size() << " steps, "
            << tables.live_count() << " files live at the end\n";
}

TEST(AdmissionDifferential, RandomStepsOutsideGit) { run_random_steps(false); }
TEST(AdmissionDifferential, RandomStepsInGit) { run_random_steps(true); }

}  // namespace
}  // namespace quarn
