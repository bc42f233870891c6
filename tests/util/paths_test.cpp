/*
 * Pins path helpers of two kinds. Some are tried on plain strings: tidying, splitting, joining and
 * relating paths. Others run against real folders and symlinks in temporary directories and decide
 * whether a path, once its links are followed, still lies under a root. ResolvedRoot is held
 * against the free functions resolve_path, relative_to and resolve_inside, which serve as the
 * reference. A path with an embedded NUL byte counts as outside.
 */
#include "util/paths.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

namespace quenz_brolt::util {
namespace {

using testing::TempDir;

// Tidying drops "." parts and surplus slashes but keeps "..": if b is a link, "b/.." need not lead
// back to where b lies. Exactly two leading slashes are kept, three or more shrink to one, and an
// empty path shows as ".".
TEST(Paths, DisplayLikePython) {
  const std::pair<const char*, const char*> cases[] = {
      {"./data/x.json", "data/x.json"}, {"a//b/", "a/b"}, {"", "."},        {".", "."},
      {"./a/", "a"},                    {"/", "/"},       {"//x", "//x"},   {"///x", "/x"},
      {"a/./b/../c", "a/b/../c"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(display_path(std::string_view(in)), want) << in;
}

TEST(Paths, NameParts) {
  // A leading dot belongs to the name and a trailing dot starts no suffix. With several dots the
  // last one splits, so "x.tar.gz" gives "x.tar" and ".gz".
  EXPECT_EQ(path_suffix(".gitignore"), "");
  EXPECT_EQ(path_suffix("a."), "");
  EXPECT_EQ(path_suffix("dir/x.tar.gz"), ".gz");
  EXPECT_EQ(path_stem("dir/x.tar.gz"), "x.tar");
  EXPECT_EQ(path_name("./a/b/"), "b");
}

// The text names the file `folder / relative` names.
TEST(Paths, JoinedPathIsTheFolderOperator) {
  const std::pair<const char*, const char*> cases[] = {
      {"/repo", "a/b.md"}, {"/repo/", "x"}, {"/", "x"}, {"", "x"}, {"rel", "src/pom.xml"}};
  for (const auto& [folder, relative] : cases) {
    // Compares the native text, because fs::path equality works by components and would let
    // "/repo//x" pass for "/repo/x".
    EXPECT_EQ(joined_path(folder, relative), (fs::path(folder) / relative).native()) << folder << " " << relative;
  }
}

TEST(Paths, PartsLikePython) {
  using Parts = std::vector<std::string>;
  // The root is a part of its own, "/" or "//". Both "" and "." give no parts at all, although
  // they are displayed as ".".
  const std::pair<const char*, Parts> cases[] = {
      {"/a//b/./c/", {"/", "a", "b", "c"}}, {"a/b", {"a", "b"}}, {"./x", {"x"}}, {"", {}},
      {".", {}},                            {"/", {"/"}},        {"//x", {"//", "x"}}, {"a/../b", {"a", "..", "b"}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(path_parts(in), want) << in;
}

TEST(Paths, InsideRootIsComponentWise) {
  TempDir t;
  fs::create_directories(t / "repo/sub");
  // The name repo2 begins with the text "repo", so a plain string prefix test would wrongly place
  // it inside.
  fs::create_directories(t / "repo2");
  const fs::path root = t / "repo";
  EXPECT_TRUE(is_inside(root / "sub", root));
  EXPECT_TRUE(is_inside(root, root));
  // Nothing below the root has to exist for the answer to be yes.
  EXPECT_TRUE(is_inside(root / "missing/deeper", root));
  EXPECT_FALSE(is_inside(t / "repo2", root));
  EXPECT_FALSE(is_inside(root / "../repo2", root));
  // The explicit length carries the NUL and the byte after it into the path; a plain C string
  // would end at "sub", which is inside.
  EXPECT_FALSE(is_inside(fs::path(std::string("sub\0x", 5)), root));
  EXPECT_FALSE(is_inside(root / "sub", fs::path(std::string("repo\0", 5))));

  // One resolved root answers like is_inside, with the path resolved.
  const ResolvedRoot resolved(root / "sub/..");
  EXPECT_EQ(resolved.resolve(root / "sub/./x"), root / "sub/x");
  EXPECT_EQ(resolved.resolve(root), root);
  EXPECT_FALSE(resolved.resolve(t / "repo2").has_value());
  EXPECT_FALSE(resolved.resolve(fs::path(std::string("sub\0x", 5))).has_value());
}

// What a resolved root answers is what resolving the whole path answers,
// though it resolves only what lies below the root: links (relative,
// absolute, dangling, in a loop, to files, out of the root), ".", "..",
// missing parts and paths below files, for a root given through a link.
TEST(Paths, ResolvedRootAnswersAsTheWholeResolution) {
  TempDir t;
  const fs::path real = t / "real";
  fs::create_directories(real / "a/b");
  fs::create_directories(t / "outside/x");
  t.write("real/a/file.txt", "x");
  t.write("outside/o.txt", "x");
  // A relative target is read from the folder holding the link, so a/rel leads to a/b.
  fs::create_symlink("b", real / "a/rel");
  fs::create_symlink(real / "a", real / "abs");
  fs::create_symlink("../a/b/..", real / "a/b/up");
  fs::create_symlink("missing", real / "dangling");
  fs::create_symlink("loop2", real / "loop1");
  fs::create_symlink("loop1", real / "loop2");
  fs::create_symlink("file.txt", real / "a/tofile");
  fs::create_symlink(t / "outside", real / "out");
  fs::create_symlink("../outside/o.txt", real / "outfile");
  fs::create_symlink(real, t / "root");
  const char* paths[] = {
      "",           ".",           "a",         "a/",          "a/b",          "a/./b",        "a/b/..",
      "a/rel",      "a/rel/",      "a/rel/new", "abs",         "abs/rel",      "abs/b/up",     "a/b/up/b",
      "dangling",   "dangling/x",  "loop1",     "loop1/x",     "a/tofile",     "a/tofile/x",   "a/file.txt/..",
      "a/file.txt/x/../y", "missing", "missing/../a", "missing/../abs", "a/missing/x", "..",  "../real/a",
      "a/../..",    "out",         "out/x",     "outfile",     "a/rel/../..",  "abs/../a/rel", "/",
  };
  // All three spellings lead to the same real folder: directly, through a link, and through a link
  // followed by "a/..".
  for (const fs::path& root : {real, t / "root", t / "root/a/.."}) {
    const ResolvedRoot resolved(root);
    for (const char* p : paths) {
      SCOPED_TRACE(root.string() + " + " + p);
      // Joining an absolute path replaces the left side, so the "/" entry tests the file system
      // root itself. An entry like "../real/a" leaves the root and comes back, and counts as
      // inside because only the end point matters.
      const fs::path whole = resolve_path(root / p);
      const bool inside = relative_to(whole, resolve_path(root)).has_value();
      EXPECT_EQ(resolved.resolve(root / p), inside ? std::optional<fs::path>(whole) : std::nullopt);
      EXPECT_EQ(resolved.resolve_inside(p), resolve_inside(root, p));
      // With a null buffer realpath allocates its result, hence the free below, which accepts null
      // too. It fails on missing parts, dangling links and loops, so exists is stricter than
      // resolve, which also answers for paths not there yet.
      char* strict = ::realpath((root / p).c_str(), nullptr);
      EXPECT_EQ(resolved.exists(root / p), inside && strict != nullptr);
      std::free(strict);
    }
  }
}

TEST(Paths, SymlinkLeavingRootIsOutside) {
  TempDir t;
  fs::create_directories(t / "repo");
  t.write("secret.txt", "x");
  fs::create_symlink(t / "secret.txt", t / "repo/link");
  EXPECT_FALSE(is_inside(t / "repo/link", t / "repo"));
  EXPECT_FALSE(resolve_inside(t / "repo", "link").has_value());
  // An absolute second path is not taken as relative to the root, so it ends up outside.
  EXPECT_FALSE(resolve_inside(t / "repo", "/etc/passwd").has_value());
  EXPECT_FALSE(resolve_inside(t / "repo", std::string_view("a\0b", 3)).has_value());
  EXPECT_EQ(resolve_inside(t / "repo", "./new/file"), t / "repo/new/file");
}

TEST(Paths, WriteStaysInsideFollowsEveryLinkOnTheWay) {
  TempDir root, outside;
  fs::create_directories(root / "dir");
  fs::create_symlink(outside.path(), root / "out");
  // The target is missing, yet a write through this link would create it outside the root. The
  // link therefore has to be followed even though it dangles.
  fs::create_symlink(outside / "not-yet", root / "dangling-out");
  fs::create_symlink(root / "dir/not-yet", root / "dangling-in");
  fs::create_symlink("dangling-out", root / "chain");  // relative, to another link
  // A loop has no end point that could be shown to lie inside, so it is refused.
  fs::create_symlink("loop-b", root / "loop-a");
  fs::create_symlink("loop-a", root / "loop-b");
  const std::pair<const char*, bool> cases[] = {
      {"dir/file.json", true},  {"new/deeper/file", true},  {"dir/../dir/x", true},
      {"../elsewhere", false},  {"out/file", false},        {"out", false},
      {"dangling-out", false},  {"dangling-out/x/y", false}, {"dangling-in", true},
      {"chain", false},         {"loop-a", false},
  };
  for (const auto& [rel, inside] : cases) EXPECT_EQ(write_stays_inside(root / rel, root.path()), inside) << rel;
  EXPECT_FALSE(write_stays_inside(outside / "x", root.path()));
  EXPECT_FALSE(write_stays_inside(root / std::string("dir/a\0b", 7), root.path()));
}

TEST(Paths, RelativeTo) {
  EXPECT_EQ(relative_to("/r/a/b.txt", "/r"), "a/b.txt");
  EXPECT_EQ(relative_to("/r", "/r"), ".");
  // Whole components are compared, so "/r2" is not below "/r".
  EXPECT_FALSE(relative_to("/r2/a", "/r").has_value());
}

TEST(Paths, LexicalRelative) {
  // Relative input is taken from the base /w/p: "../p/specs/001-x" becomes /w/p/specs/001-x and
  // then "specs/001-x". Whatever ends up outside the base comes back as an absolute path, as
  // "../q/specs/x" does.
  const std::pair<const char*, const char*> cases[] = {
      {"specs/001-x", "specs/001-x"},         {"./specs/001-x/", "specs/001-x"},
      {"../p/specs/001-x", "specs/001-x"},    {"/w/p/specs/001-x", "specs/001-x"},
      {"/w/p/specs/../specs/x//", "specs/x"}, {"/w/p", "."},
      {"../q/specs/x", "/w/q/specs/x"},       {"/w/p2/specs", "/w/p2/specs"},
      {"", "."},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(lexical_relative(path, "/w/p"), want) << path;
}

}  // namespace
}  // namespace quenz_brolt::util
