#include "util/paths.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

namespace quenz_brolt::util {
namespace {

using testing::TempDir;

TEST(Paths, DisplayLikePython) {
  const std::pair<const char*, const char*> cases[] = {
      {"./data/x.json", "data/x.json"}, {"a//b/", "a/b"}, {"", "."},        {".", "."},
      {"./a/", "a"},                    {"/", "/"},       {"//x", "//x"},   {"///x", "/x"},
      {"a/./b/../c", "a/b/../c"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(display_path(std::string_view(in)), want) << in;
}

TEST(Paths, NameParts) {
  EXPECT_EQ(path_suffix(".gitignore"), "");
  EXPECT_EQ(path_suffix("a."), "");
  EXPECT_EQ(path_suffix("dir/x.tar.gz"), ".gz");
  EXPECT_EQ(path_stem("dir/x.tar.gz"), "x.tar");
  EXPECT_EQ(path_name("./a/b/"), "b");
}

TEST(Paths, PartsLikePython) {
  using Parts = std::vector<std::string>;
  const std::pair<const char*, Parts> cases[] = {
      {"/a//b/./c/", {"/", "a", "b", "c"}}, {"a/b", {"a", "b"}}, {"./x", {"x"}}, {"", {}},
      {".", {}},                            {"/", {"/"}},        {"//x", {"//", "x"}}, {"a/../b", {"a", "..", "b"}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(path_parts(in), want) << in;
}

TEST(Paths, InsideRootIsComponentWise) {
  TempDir t;
  fs::create_directories(t / "repo/sub");
  fs::create_directories(t / "repo2");
  const fs::path root = t / "repo";
  EXPECT_TRUE(is_inside(root / "sub", root));
  EXPECT_TRUE(is_inside(root, root));
  EXPECT_TRUE(is_inside(root / "missing/deeper", root));
  EXPECT_FALSE(is_inside(t / "repo2", root));
  EXPECT_FALSE(is_inside(root / "../repo2", root));
  EXPECT_FALSE(is_inside(fs::path(std::string("sub\0x", 5)), root));
  EXPECT_FALSE(is_inside(root / "sub", fs::path(std::string("repo\0", 5))));

  // One resolved root answers like is_inside, with the path resolved.
  const ResolvedRoot resolved(root / "sub/..");
  EXPECT_EQ(resolved.resolve(root / "sub/./x"), root / "sub/x");
  EXPECT_EQ(resolved.resolve(root), root);
  EXPECT_FALSE(resolved.resolve(t / "repo2").has_value());
  EXPECT_FALSE(resolved.resolve(fs::path(std::string("sub\0x", 5))).has_value());
}

TEST(Paths, SymlinkLeavingRootIsOutside) {
  TempDir t;
  fs::create_directories(t / "repo");
  t.write("secret.txt", "x");
  fs::create_symlink(t / "secret.txt", t / "repo/link");
  EXPECT_FALSE(is_inside(t / "repo/link", t / "repo"));
  EXPECT_FALSE(resolve_inside(t / "repo", "link").has_value());
  EXPECT_FALSE(resolve_inside(t / "repo", "/etc/passwd").has_value());
  EXPECT_FALSE(resolve_inside(t / "repo", std::string_view("a\0b", 3)).has_value());
  EXPECT_EQ(resolve_inside(t / "repo", "./new/file"), t / "repo/new/file");
}

TEST(Paths, RelativeTo) {
  EXPECT_EQ(relative_to("/r/a/b.txt", "/r"), "a/b.txt");
  EXPECT_EQ(relative_to("/r", "/r"), ".");
  EXPECT_FALSE(relative_to("/r2/a", "/r").has_value());
}

TEST(Paths, LexicalRelative) {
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
