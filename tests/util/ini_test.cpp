/*
 * Feeds short texts to parse_ini and compares sections and options with the rules of Python's
 * configparser. Each accepted text is a table row with its expected result, and texts that break a
 * rule must throw InvalidValueError. Order matters throughout, since sections and options are
 * compared as lists.
 */
#include "util/ini.hpp"

#include "util/errors.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace quenz_brolt::util {
namespace {

TEST(ParseIni, ConfigparserRules) {
  using Options = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::pair<std::string, Options>> sections;
  };
  // In the continuation row, k collects a, b, a blank line and c, while the blank line before next
  // is dropped because no indented line follows it. In the defaults row, the section's own
  // indent_size of 4 beats the inherited 2, and charset, which it lacks, is added at the end.
  const Case cases[] = {
      {"preamble belongs to no section", "root = true\n[*]\nA = 1\n", {{"*", {{"a", "1"}}}}},
      {"first delimiter wins, blanks trimmed", "[s]\n  k : v = w  \nx=y:z\n", {{"s", {{"k", "v = w"}, {"x", "y:z"}}}}},
      {"no inline comments", "[s]\nk = v ; not a comment # nor this\n", {{"s", {{"k", "v ; not a comment # nor this"}}}}},
      {"comment lines, also indented", "# c\n; c\n[s]\n   # c\nk = v\n", {{"s", {{"k", "v"}}}}},
      {"continuation lines and kept blank lines", "[s]\nk = a\n  b\n\n  c\n\nnext = 1\n",
       {{"s", {{"k", "a\nb\n\nc"}, {"next", "1"}}}}},
      {"a comment inside a continuation is dropped", "[s]\nk = a\n  # c\n  b\n", {{"s", {{"k", "a\nb"}}}}},
      {"an indented header continues a value", "[s]\nk = a\n  [t]\n", {{"s", {{"k", "a\n[t]"}}}}},
      {"header up to its last bracket", "[a]b] tail\nk = 1\n", {{"a]b", {{"k", "1"}}}}},
      {"empty value", "[s]\nk =\n", {{"s", {{"k", ""}}}}},
      {"defaults inherited after own options", "[DEFAULT]\ncharset = utf-8\nindent_size = 2\n[s]\nindent_size = 4\nx = 1\n",
       {{"s", {{"indent_size", "4"}, {"x", "1"}, {"charset", "utf-8"}}}}},
      {"section names keep their case", "[Makefile]\n[makefile]\n", {{"Makefile", {}}, {"makefile", {}}}},
      {"unicode lower-casing of names", "[s]\n\xC3\x84rger = 1\n", {{"s", {{"\xC3\xA4rger", "1"}}}}},
  };
  for (const auto& c : cases) {
    const auto got = parse_ini(c.text);
    std::vector<std::pair<std::string, Options>> flat;
    // Flattened to pairs so that a whole result can be compared, and printed, at once.
    for (const auto& s : got) flat.emplace_back(s.name, s.options);
    EXPECT_EQ(flat, c.sections) << c.name;
  }
  // Option names are compared after lower-casing, so k and K clash. Options before the first
  // header are left out of the result but still checked, which is why root and ROOT are refused.
  for (const char* bad : {"[s]\nk = 1\n[s]\n", "[s]\nk = 1\nK = 2\n", "[s]\nnot an option\n", "[s]\n: v\n", "[]\n",
                          "root = 1\nROOT = 2\n", "[DEFAULT]\na = 1\n[DEFAULT]\na = 2\n"}) {
    EXPECT_THROW(parse_ini(bad), InvalidValueError) << bad;
  }
  // DEFAULT may be opened twice, unlike other sections, as long as no option repeats.
  EXPECT_NO_THROW(parse_ini("[DEFAULT]\na = 1\n[DEFAULT]\nb = 2\n"));
}

}  // namespace
}  // namespace quenz_brolt::util
