/*
 * Covers two matchers with different rules: fnmatch tests a plain string, where a star also
 * crosses slashes, while glob walks a real folder and keeps a single star within one level.
 */
#include "util/glob.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

namespace quenz_brolt::util {
namespace {

TEST(Glob, FnmatchLikePython) {
  struct Case {
    const char* name;
    const char* pattern;
    bool want;
  } cases[] = {
      {"a.py", "*.py", true},      {"dir/a.py", "*.py", true},  {"a.pyc", "*.py", false},
      {"ab", "a?", true},          {"a", "a?", false},          {"b1", "[a-c]1", true},
      {"d1", "[!a-c]1", true},     {"a1", "[!a-c]1", false},    {"[x", "[x", true},
      {"A.PY", "*.py", false},     {"", "*", true},             {"]", "[]]", true},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false},
  };
  // The long row of a's has no c, so it cannot match. A matcher that retries every combination of
  // stars would take very long to find that out.
  for (const auto& c : cases) EXPECT_EQ(fnmatch(c.name, c.pattern), c.want) << c.name << " " << c.pattern;
}

TEST(Glob, RecursiveWithHiddenNames) {
  testing::TempDir t;
  t.write("a.json", "");
  t.write("sub/b.json", "");
  t.write("sub/deep/.c.json", "");
  t.write("sub/x.txt", "");
  // Results are made relative but not sorted, so the order glob returns is checked too.
  auto names = [&](std::string_view pattern) {
    std::vector<std::string> out;
    for (const auto& p : glob(t.path(), pattern)) out.push_back(std::filesystem::relative(p, t.path()).string());
    return out;
  };
  // A double star also stands for no folder at all, which is how a.json is found.
  EXPECT_EQ(names("**/*.json"), (std::vector<std::string>{"a.json", "sub/b.json", "sub/deep/.c.json"}));
  EXPECT_EQ(names("*.json"), (std::vector<std::string>{"a.json"}));
  EXPECT_EQ(names("sub/*.txt"), (std::vector<std::string>{"sub/x.txt"}));
  // A trailing double star gives folders only, starting with sub itself.
  EXPECT_EQ(names("sub/**"), (std::vector<std::string>{"sub", "sub/deep"}));
  EXPECT_EQ(names("missing/*"), std::vector<std::string>{});
}

}  // namespace
}  // namespace quenz_brolt::util
