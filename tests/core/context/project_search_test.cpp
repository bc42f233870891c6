#include "core/context/project_search.hpp"

#include "support/support.hpp"
#include "util/clock.hpp"
#include "util/files.hpp"
#include "util/pytext.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quenz_brolt::core::context {
namespace {

using detail::remembered_search;
using detail::SearchReport;
using testing::EnvGuard;
using testing::TempDir;
using namespace std::chrono_literals;

// A clock an hour ahead: every stamp of a tree made now lies outside the racy window.
util::TimePoint later() { return std::chrono::system_clock::now() + 1h; }

SearchMemory memory_in(const fs::path& folder) {
  SearchMemory memory;
  memory.folder = folder;
  memory.min_folders = 0;
  return memory;
}

void make_folder(const TempDir& dir, const std::string& rel) { fs::create_directories(dir / rel); }

void link(const TempDir& dir, const std::string& target, const std::string& rel) {
  fs::create_directories((dir / rel).parent_path());
  ASSERT_EQ(::symlink(target.c_str(), (dir / rel).c_str()), 0) << rel;
}

// A tree of `count` folders below "tree", ten to a folder, without project files.
void make_tree(const TempDir& dir, int count) {
  for (int i = 0; i < count; ++i) {
    std::string rel = "tree";
    for (int n = i; n > 0; n /= 10) rel += "/d" + std::to_string(n % 10);
    make_folder(dir, rel);
  }
}

// The folders at and below `root`, links not followed.
std::size_t count_folders(const fs::path& root) {
  std::size_t count = 1;
  for (const auto& e : fs::recursive_directory_iterator(root)) count += e.is_directory() && !e.is_symlink();
  return count;
}

TEST(ProjectSearch, RulesHoldWithAndWithoutRecord) {
  struct Case {
    const char* name;
    std::vector<const char*> files;
    std::vector<std::pair<const char*, const char*>> links;  // target, link
    bool found;
  };
  const Case cases[] = {
      {"nothing", {"README.md", "src/main.py"}, {}, false},
      {"project in the root", {"App.csproj"}, {}, true},
      {"solution in the root", {"App.sln"}, {}, true},
      {"solution below the root", {"src/App.sln"}, {}, false},
      {"project deep below", {"src/a/b/c/App.csproj"}, {}, true},
      {"only in excluded folders",
       {"node_modules/x/A.csproj", "vendor/B.csproj", "src/dist/C.csproj", ".git/D.csproj", "a/node_modules/b/E.csproj"},
       {},
       false},
      {"a hidden folder is searched", {".tools/E.csproj"}, {}, true},
      {"a folder named like a project counts", {"src/Lib.csproj/readme.txt"}, {}, true},
      {"a link to a folder is not followed", {"outside/A.csproj"}, {{"../../outside", "repo/src/linked"}}, false},
      {"a link named like a project counts", {"outside/none.txt"}, {{"../../outside/none.txt", "repo/src/X.csproj"}}, true},
      {"excluded names match whole names only", {"distribution/A.csproj"}, {}, true},
  };
  for (const Case& c : cases) {
    TempDir dir, cache;
    make_folder(dir, "repo");
    for (const char* rel : c.files) {
      const std::string path = util::starts_with(rel, "outside") ? rel : std::string("repo/") + rel;
      dir.write(path, "");
    }
    for (const auto& [target, rel] : c.links) link(dir, target, rel);
    const fs::path root = dir / "repo";
    EXPECT_EQ(has_project_file(root), c.found) << c.name;
    EXPECT_EQ(remembered_search(root, memory_in(cache.path())).answer, c.found) << c.name;
    util::FixedClock clock(later());
    EXPECT_EQ(remembered_search(root, memory_in(cache.path())).answer, c.found) << c.name << " (record)";
    EXPECT_EQ(remembered_search(root, memory_in(cache.path())).answer, c.found) << c.name << " (trusted record)";
  }
}

// The counted entries include those in excluded folders; only entries outside
// them can end the search, and those are visited first.
TEST(ProjectSearch, ProjectsInExcludedFoldersBeyondTheLimit) {
  for (const bool outside : {false, true}) {
    TempDir dir, cache;
    for (int i = 0; i < 1001; ++i) dir.write("node_modules/pkg/P" + std::to_string(i) + ".csproj", "");
    if (outside) dir.write("zz/last/App.csproj", "");
    EXPECT_EQ(has_project_file(dir.path()), outside);
    EXPECT_EQ(remembered_search(dir.path(), memory_in(cache.path())).answer, outside);
  }
}

TEST(ProjectSearch, UnchangedFoldersAreOnlyStatted) {
  TempDir dir, cache;
  make_tree(dir, 120);
  const SearchMemory memory = memory_in(cache.path());
  util::FixedClock clock(later());
  const SearchReport first = remembered_search(dir.path(), memory);
  EXPECT_FALSE(first.record_used);
  EXPECT_TRUE(first.record_written);
  const std::size_t folders = count_folders(dir.path());
  EXPECT_EQ(first.folders_read, folders);

  const SearchReport second = remembered_search(dir.path(), memory);
  EXPECT_TRUE(second.record_used);
  EXPECT_FALSE(second.record_written);
  EXPECT_EQ(second.folders_read, 0u);
  EXPECT_EQ(second.folders_checked, folders);

  // A new entry changes its folder only; the project file is found there.
  dir.write("tree/d1/d2/App.csproj", "");
  clock.set(later());
  const SearchReport third = remembered_search(dir.path(), memory);
  EXPECT_TRUE(third.answer);
  EXPECT_EQ(third.folders_read, 1u);
  EXPECT_TRUE(third.record_written);
}

TEST(ProjectSearch, FoldersWithinTheRacyWindowAreReadAgain) {
  TempDir dir, cache;
  make_tree(dir, 20);
  const SearchMemory memory = memory_in(cache.path());
  // Read at once: every stamp is as new as the moment of reading.
  const std::size_t folders = count_folders(dir.path());
  EXPECT_EQ(remembered_search(dir.path(), memory).folders_read, folders);
  // A change in the same tick would leave the stamps as they were, so none is trusted.
  dir.write("tree/d5/App.csproj", "");
  const SearchReport racy = remembered_search(dir.path(), memory);
  EXPECT_TRUE(racy.answer);
  EXPECT_GT(racy.folders_read, 1u);

  util::FixedClock clock(later());
  fs::remove(dir / "tree/d5/App.csproj");
  EXPECT_EQ(remembered_search(dir.path(), memory).folders_read, folders);
  EXPECT_EQ(remembered_search(dir.path(), memory).folders_read, 0u);
}

TEST(ProjectSearch, AnEarlyFindStaysCheap) {
  TempDir dir, cache;
  make_tree(dir, 300);
  dir.write("app/App.csproj", "");
  util::FixedClock clock(later());
  const SearchMemory memory = memory_in(cache.path());
  const SearchReport first = remembered_search(dir.path(), memory);
  EXPECT_TRUE(first.answer);
  EXPECT_LT(first.folders_checked, 10u);
  const SearchReport second = remembered_search(dir.path(), memory);
  EXPECT_TRUE(second.answer);
  EXPECT_EQ(second.folders_read, 0u);
  EXPECT_EQ(second.folders_checked, first.folders_checked);
  EXPECT_FALSE(second.record_written);

  // Gone again: the folders not visited before are read now.
  fs::remove(dir / "app/App.csproj");
  clock.set(later());
  const SearchReport third = remembered_search(dir.path(), memory);
  EXPECT_FALSE(third.answer);
  EXPECT_EQ(third.folders_checked, count_folders(dir.path()));
}

TEST(ProjectSearch, DocumentsComeFromTheSamePass) {
  TempDir dir, cache;
  make_tree(dir, 120);
  for (const char* rel : {"README.md", "tree/d1/a.md", "tree/d1/d1/b.md", "node_modules/pkg/readme.md", ".hidden/x.md",
                          "tree/.draft.md", "tree/d2/notes.md/inner.md", "tree/d3/plan.txt", "tree/d9/App.csproj"}) {
    dir.write(rel, "");
  }
  link(dir, "../README.md", "tree/linked.md");
  link(dir, "../../gone.md", "tree/d4/dangling.md");
  const SearchMemory memory = memory_in(cache.path());
  util::FixedClock clock(later());
  const fs::path root = dir.path();
  const std::vector<fs::path> all = markdown_documents(root);
  ASSERT_EQ(all.size(), 6u);  // README, a, b, readme, inner, linked

  const SearchReport first = remembered_search(root, memory, root);
  EXPECT_TRUE(first.answer);
  EXPECT_EQ(first.documents, all);
  EXPECT_TRUE(first.documents_from_record);
  const SearchReport again = remembered_search(root, memory, root);
  EXPECT_EQ(again.documents, all);
  EXPECT_EQ(again.folders_read, 0u);

  // Without documents the pass ends at the project file and leaves excluded folders alone.
  const SearchReport projects = remembered_search(root, memory);
  EXPECT_TRUE(projects.answer);
  EXPECT_LT(projects.folders_checked, first.folders_checked);
  EXPECT_TRUE(projects.documents.empty());
  // A folder below the root: its own sub-tree, on the path to it only.
  const SearchReport below = remembered_search(root, memory, root / "tree/d1");
  EXPECT_EQ(below.documents, markdown_documents(root / "tree/d1"));
  EXPECT_EQ(below.documents.size(), 2u);
  EXPECT_EQ(below.folders_read, 0u);

  // A change the project search does not look at is found by the next pass that needs it.
  dir.write("node_modules/pkg/new.md", "");
  clock.set(later());
  EXPECT_EQ(remembered_search(root, memory).folders_read, 0u);
  const SearchReport changed = remembered_search(root, memory, root);
  EXPECT_EQ(changed.folders_read, 1u);
  EXPECT_EQ(changed.documents, markdown_documents(root));
  EXPECT_EQ(changed.documents.size(), 7u);

  // Folders outside the root, or not there, by the full walk.
  TempDir other;
  other.write("o.md", "");
  for (const fs::path& folder : {other.path(), root / "missing"}) {
    const SearchReport report = remembered_search(root, memory, folder);
    EXPECT_EQ(report.documents, markdown_documents(folder)) << folder;
    EXPECT_FALSE(report.documents_from_record) << folder;
  }
  // Without a record folder, both full walks.
  const TreeAnswers plain = search_tree(root, SearchMemory{}, root);
  EXPECT_TRUE(plain.has_project_file);
  EXPECT_EQ(plain.documents, markdown_documents(root));
}

TEST(ProjectSearch, UnusableRecordsAreIgnoredAndReplaced) {
  TempDir dir, other, cache;
  make_tree(dir, 10);
  dir.write("tree/d3/App.csproj", "");
  make_tree(other, 10);
  const SearchMemory memory = memory_in(cache.path());
  util::FixedClock clock(later());
  ASSERT_TRUE(remembered_search(dir.path(), memory).record_written);
  ASSERT_TRUE(remembered_search(other.path(), memory).record_written);
  const fs::path file = record_path(cache.path(), dir.path());
  const std::string good = *util::read_file(file);
  const std::string foreign = *util::read_file(record_path(cache.path(), other.path()));

  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string flipped = good, version = good, last_byte = good;
  flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x04);
  version[8] = static_cast<char>(detail::RECORD_VERSION + 1);
  last_byte.pop_back();
  const Case cases[] = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() / 2)},
      {"one bit changed", flipped},
      {"another version", version},
      {"one byte short", last_byte},
      {"another repository's record", foreign},
      {"not a record", "{\"folders\": []}\n"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(util::write_file(file, c.bytes));
    const SearchReport report = remembered_search(dir.path(), memory);
    EXPECT_TRUE(report.answer) << c.name;
    EXPECT_FALSE(report.record_used) << c.name;
    EXPECT_TRUE(report.record_written) << c.name;
    EXPECT_TRUE(remembered_search(dir.path(), memory).record_used) << c.name;
  }
  // A record that cannot be written leaves the answer as it is.
  fs::remove_all(cache.path());
  ASSERT_TRUE(util::write_file(cache.path(), "a file where the folder should be"));
  const SearchReport unwritable = remembered_search(dir.path(), memory);
  EXPECT_TRUE(unwritable.answer);
  EXPECT_FALSE(unwritable.record_written);
}

TEST(ProjectSearch, SmallTreesWriteNoNewRecord) {
  TempDir dir, cache;
  make_tree(dir, 3);
  SearchMemory memory = memory_in(cache.path());
  memory.min_folders = 16;
  EXPECT_FALSE(remembered_search(dir.path(), memory).record_written);
  EXPECT_FALSE(fs::exists(record_path(cache.path(), dir.path())));
  make_tree(dir, 30);
  EXPECT_TRUE(remembered_search(dir.path(), memory).record_written);
}

TEST(ProjectSearch, RecordsAreKeyedByTheRealPath) {
  TempDir dir, cache;
  make_tree(dir, 20);
  link(dir, "tree", "alias");
  util::FixedClock clock(later());
  const SearchMemory memory = memory_in(cache.path());
  ASSERT_TRUE(remembered_search(dir / "tree", memory).record_written);
  const SearchReport through_alias = remembered_search(dir / "alias", memory);
  EXPECT_TRUE(through_alias.record_used);
  EXPECT_EQ(through_alias.folders_read, 0u);
}

TEST(ProjectSearch, CacheFolderFromTheEnvironment) {
  {
    EnvGuard xdg("XDG_CACHE_HOME", "/var/cache-of-user");
    EXPECT_EQ(default_cache_folder(), fs::path("/var/cache-of-user/quenz-brolt"));
  }
  EnvGuard home("HOME", "/home/someone");
  for (const std::optional<std::string>& xdg : {std::optional<std::string>("relative/cache"),
                                                std::optional<std::string>(""), std::optional<std::string>()}) {
    EnvGuard guard("XDG_CACHE_HOME", xdg);
    EXPECT_EQ(default_cache_folder(), fs::path("/home/someone/.cache/quenz-brolt"));
  }
  EnvGuard no_xdg("XDG_CACHE_HOME", std::nullopt);
  EnvGuard no_home("HOME", std::nullopt);
  EXPECT_EQ(default_cache_folder(), std::nullopt);
  EXPECT_EQ(default_search_memory().folder, std::nullopt);
}

// ---- random trees and changes ----------------------------------------------
//
// The time stamps of the tree are simulated an hour ahead of the real clock,
// on a file system with a one-second granularity: after each change every
// folder the real file system touched gets the simulated tick as its mtime,
// and the search runs at the simulated moment. Between changes the simulated
// time stands still, moves within the tick, or moves on by ticks; so changes
// land in the tick in which a folder was read, and the racy window is what
// keeps the answer right.

class RandomTree {
 public:
  explicit RandomTree(std::uint32_t seed) : rng_(seed) {
    outside_ = dir_ / "outside";
    root_ = dir_ / "repo";
    fs::create_directories(root_);
    dir_.write("outside/Linked.csproj", "");
    dir_.write("outside/Doc.md", "");
    fs::create_directories(dir_ / "outside/empty");
    real_base_ = std::chrono::system_clock::now();
    sim_ = real_base_ + 1h;
    for (int i = 0; i < 12; ++i) add_folder();
    for (int i = 0; i < 6; ++i) add_file(".txt");
    for (int i = 0; i < 6; ++i) add_file(".md");
    settle();
  }
  const fs::path& root() const { return root_; }
  util::TimePoint moment() const { return sim_; }

  std::uint32_t pick(std::uint32_t n) { return n == 0 ? 0 : rng_() % n; }

  // Any folder of the tree, the root included, or now and then one that is not there.
  fs::path any_folder() { return pick(12) == 0 ? root_ / "missing" : any(folders()); }

  // One random change; returns what it did.
  std::string change() {
    switch (pick(21)) {
      case 0: return add_file(".csproj");
      case 1: return add_file(".sln");
      case 2: return add_file(".txt");
      case 3: case 4: case 5: return remove_project();
      case 6: return remove_entry(false);
      case 7: case 8: return rename_file();
      case 9: return add_folder();
      case 10: return remove_folder();
      case 11: return move_folder();
      case 12: return folder_to_link();
      case 13: return link_to_folder();
      case 14: case 15: return add_file(".md");
      case 16: return add_file(".md", ".");
      case 17: return document_link();
      case 18: return toggle_outside_document();
      case 19: return remove_entry(true);
      default: return pick(4) == 0 && !many_done_ ? many_in_excluded() : "nothing";
    }
  }

  // Stamps the touched folders with the simulated tick.
  void settle() {
    constexpr std::int64_t TICK = 1'000'000'000;
    const std::int64_t sim_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sim_.time_since_epoch()).count();
    const std::int64_t tick = sim_ns / TICK * TICK;
    const std::int64_t real_limit = std::chrono::duration_cast<std::chrono::nanoseconds>(
        (real_base_ + 30min).time_since_epoch()).count();
    for (const fs::path& folder : folders()) {
      struct stat st {};
      ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
      if (st.st_mtim.tv_sec * TICK + st.st_mtim.tv_nsec >= real_limit) continue;
      const struct timespec times[2] = {{0, UTIME_OMIT}, {tick / TICK, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
  }

  // Time moves on: not at all, within the tick, or by ticks.
  void advance() {
    static constexpr std::chrono::milliseconds STEPS[] = {0ms, 0ms, 300ms, 1500ms, 5000ms};
    sim_ += STEPS[pick(5)];
  }

 private:
  std::vector<fs::path> folders() const {
    std::vector<fs::path> out{root_};
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      if (e.is_directory() && !e.is_symlink()) out.push_back(e.path());
    }
    return out;
  }
  std::vector<fs::path> entries(bool want_links) const {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      if (want_links ? e.is_symlink() : (e.is_regular_file() && !e.is_symlink())) out.push_back(e.path());
    }
    return out;
  }
  template <class T>
  const T& any(const std::vector<T>& items) {
    return items[pick(static_cast<std::uint32_t>(items.size()))];
  }
  std::string name(const char* ext) { return "f" + std::to_string(counter_++) + ext; }
  std::string rel(const fs::path& p) const { return p.lexically_relative(dir_.path()).string(); }

  std::string add_file(const char* ext, const char* prefix = "") {
    const fs::path p = any(folders()) / (prefix + name(ext));
    util::write_file(p, "");
    return "add " + rel(p);
  }
  // A regular file, or a link.
  std::string remove_entry(bool link) {
    const auto found = entries(link);
    if (found.empty()) return "nothing";
    const fs::path p = any(found);
    fs::remove(p);
    return "remove " + rel(p);
  }
  // A project or solution file, preferably one that counts.
  std::string remove_project() {
    std::vector<fs::path> counting, all;
    for (const fs::path& p : entries(false)) {
      if (!util::ends_with(p.string(), ".csproj") && !util::ends_with(p.string(), ".sln")) continue;
      all.push_back(p);
      const std::string r = "/" + rel(p);
      bool excluded = false;
      for (const char* e : {"/node_modules/", "/vendor/", "/dist/", "/.git/"}) excluded |= r.find(e) != std::string::npos;
      if (!excluded) counting.push_back(p);
    }
    const auto& from = counting.empty() ? all : counting;
    if (from.empty()) return "nothing";
    const fs::path p = any(from);
    fs::remove(p);
    return "remove " + rel(p);
  }
  std::string rename_file() {
    const auto files = entries(false);
    if (files.empty()) return "nothing";
    static constexpr const char* EXTS[] = {".csproj", ".txt", ".sln", ".md"};
    const fs::path from = any(files);
    // One draw after the other: the order of a / operator's operands is unspecified.
    const std::string new_name = name(EXTS[pick(4)]);
    const fs::path to = (pick(2) ? from.parent_path() : any(folders())) / new_name;
    fs::rename(from, to);
    return "rename " + rel(from) + " to " + rel(to);
  }
  std::string add_folder() {
    static constexpr const char* NAMES[] = {"src", "lib", "app", "node_modules", "vendor", "dist", ".git",
                                            ".hidden", "Tool.csproj", "pkg", "a", "b", "notes.md", ".state"};
    const char* folder_name = NAMES[pick(14)];
    const fs::path p = any(folders()) / folder_name;
    if (fs::exists(fs::symlink_status(p))) return "nothing";
    fs::create_directory(p);
    return "folder " + rel(p);
  }
  // A folder below the root, if there is one.
  std::optional<fs::path> any_below_root() {
    const auto all = folders();
    if (all.size() < 2) return std::nullopt;
    return all[1 + pick(static_cast<std::uint32_t>(all.size() - 1))];
  }
  std::string remove_folder() {
    const auto folder = any_below_root();
    if (!folder) return "nothing";
    const fs::path p = *folder;
    fs::remove_all(p);
    return "remove folder " + rel(p);
  }
  std::string move_folder() {
    const auto folder = any_below_root();
    if (!folder) return "nothing";
    const fs::path from = *folder;
    const fs::path into = any(folders());
    if (util::starts_with(into.string() + "/", from.string() + "/")) return "nothing";
    const fs::path to = into / ("m" + std::to_string(counter_++));
    fs::rename(from, to);
    return "move " + rel(from) + " to " + rel(to);
  }
  std::string folder_to_link() {
    const auto folder = any_below_root();
    if (!folder) return "nothing";
    const fs::path p = *folder;
    fs::remove_all(p);
    const fs::path target = pick(2) ? outside_ : any(folders());
    fs::create_directory_symlink(target, p);
    return "link " + rel(p) + " to " + rel(target);
  }
  std::string link_to_folder() {
    const auto links = entries(true);
    if (links.empty()) return "nothing";
    const fs::path p = any(links);
    fs::remove(p);
    fs::create_directory(p);
    if (pick(2)) util::write_file(p / name(".csproj"), "");
    return "unlink " + rel(p);
  }
  // A Markdown name that links to a document, a folder, a file of the tree or nothing.
  std::string document_link() {
    const fs::path p = any(folders()) / name(".md");
    const auto files = entries(false);
    const fs::path targets[] = {outside_ / "Doc.md", outside_ / "empty", files.empty() ? root_ : any(files),
                                outside_ / "gone.md"};
    const fs::path& target = targets[pick(4)];
    fs::create_symlink(target, p);
    return "link " + rel(p) + " to " + rel(target);
  }
  // The target of links outside the tree comes and goes; no folder of the tree changes.
  std::string toggle_outside_document() {
    const fs::path doc = outside_ / "Doc.md";
    if (fs::exists(doc)) {
      fs::remove(doc);
      if (pick(2)) fs::create_directory(doc);
    } else {
      fs::remove(doc);
      util::write_file(doc, "");
    }
    return "toggle outside/Doc.md";
  }
  // More project files than the search counts, all in an excluded folder.
  std::string many_in_excluded() {
    static constexpr const char* EXCLUDED[] = {"node_modules", "vendor", "dist", ".git"};
    const char* excluded = EXCLUDED[pick(4)];
    const fs::path p = any(folders()) / excluded / ("many" + std::to_string(counter_++));
    fs::create_directories(p);
    for (int i = 0; i < 1001; ++i) util::write_file(p / ("P" + std::to_string(i) + ".csproj"), "");
    many_done_ = true;
    return "1001 projects in " + rel(p);
  }

  TempDir dir_;
  fs::path root_, outside_;
  std::mt19937 rng_;
  util::TimePoint real_base_, sim_;
  int counter_ = 0;
  bool many_done_ = false;
};

TEST(ProjectSearch, RandomChangesGiveTheFullSearchAnswer) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    RandomTree tree(seed);
    TempDir cache;
    const SearchMemory memory = memory_in(cache.path());
    util::FixedClock clock(tree.moment());
    std::string history;
    std::size_t used = 0, found = 0, asked = 0, documents = 0, from_record = 0;
    for (int step = 0; step < 60; ++step) {
      const std::string what = tree.change();
      history += "\n  " + what;
      tree.settle();
      if (tree.pick(10) == 0) {
        // A damaged record is ignored.
        const fs::path file = record_path(cache.path(), tree.root());
        if (auto bytes = util::read_file(file); bytes && !bytes->empty()) {
          (*bytes)[tree.pick(static_cast<std::uint32_t>(bytes->size()))] ^= 0x10;
          util::write_file(file, *bytes);
        }
      }
      const bool expected = has_project_file(tree.root());
      // Passes that ask for the documents of the root, of another folder or
      // for none, so that folders a pass leaves alone change before the next
      // pass that needs them.
      std::vector<std::optional<fs::path>> asks;
      switch (tree.pick(4)) {
        case 0: asks = {std::nullopt, tree.any_folder()}; break;
        case 1: asks = {tree.root()}; break;
        case 2: asks = {tree.any_folder()}; break;
        default: asks = {tree.root(), tree.any_folder()}; break;
      }
      for (const std::optional<fs::path>& ask : asks) {
        const std::string where = "seed " + std::to_string(seed) + ", documents of " +
                                  (ask ? ask->lexically_relative(tree.root()).string() : "none") + ", after:" + history;
        const SearchReport report = remembered_search(tree.root(), memory, ask);
        ASSERT_EQ(report.answer, expected) << where;
        if (ask) {
          ASSERT_EQ(report.documents, markdown_documents(*ask)) << where;
          documents += !report.documents.empty();
          from_record += report.documents_from_record;
          ++asked;
        } else {
          ASSERT_TRUE(report.documents.empty()) << where;
        }
        used += report.record_used;
      }
      found += expected;
      tree.advance();
      clock.set(tree.moment());
    }
    // The sequences reach both answers and mostly run on the record.
    EXPECT_GT(used, 40u) << "seed " << seed;
    EXPECT_GT(documents, asked / 4) << "seed " << seed;
    EXPECT_GT(from_record, asked * 3 / 4) << "seed " << seed;
    EXPECT_GT(found, 0u) << "seed " << seed;
    EXPECT_LT(found, 60u) << "seed " << seed;
  }
}

}  // namespace
}  // namespace quenz_brolt::core::context
