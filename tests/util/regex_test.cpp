/*
 * Pins down how Regex applies patterns to UTF-8 text and hands back matches. search finds a match
 * anywhere, match has to begin at the start, and fullmatch has to cover the whole subject; each
 * gives an optional whose groups are read by number. A bad pattern throws when the object is
 * built, while bad bytes in the subject do not throw.
 */
#include "util/regex.hpp"

#include "util/errors.hpp"

#include <gtest/gtest.h>

namespace quenz_brolt::util {
namespace {

TEST(Regex, SearchMatchFullmatch) {
  Regex r("b+");
  EXPECT_TRUE(r.search("abbc"));
  EXPECT_FALSE(r.match("abbc"));
  EXPECT_TRUE(r.fullmatch("bbb"));
  EXPECT_FALSE(r.fullmatch("bbbc"));
  EXPECT_EQ(r.search("abbc")->group(), "bb");
}

TEST(Regex, FlagsAndLookAhead) {
  EXPECT_TRUE(Regex("^role:", Regex::IGNORECASE | Regex::MULTILINE).search("x\nROLE: y"));
  EXPECT_TRUE(Regex("a.b", Regex::DOTALL).search("a\nb"));
  EXPECT_FALSE(Regex("a.b").search("a\nb"));
  auto m = Regex(R"(## (\w+)(?=\n))").search("## Intro\nrest");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(1), "Intro");
  // \z holds at the very end alone, so the final newline prevents the match.
  EXPECT_EQ(Regex(R"(text\z)").search("text\n"), std::nullopt);
}

TEST(Regex, UnicodeClasses) {
  EXPECT_TRUE(Regex(R"(^\d+$)").search("\xD9\xA3"));        // Arabic-Indic three
  EXPECT_TRUE(Regex(R"(^\w+$)").search("\xC3\xA9t\xC3\xA9"));  // été
  EXPECT_TRUE(Regex("\xC3\x89T\xC3\x89", Regex::IGNORECASE).search("\xC3\xA9t\xC3\xA9"));
}

TEST(Regex, FindAllSubSplitGroups) {
  Regex r(R"((\w)(\d)?)");
  auto all = r.find_all("a1 b");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].group(2), "1");
  // matched tells a group that took no part from one that matched an empty text: "b" has no digit
  // after it.
  EXPECT_FALSE(all[1].matched(2));
  EXPECT_EQ(Regex(R"(\s+)").sub("a  b\tc", " "), "a b c");
  EXPECT_EQ(Regex(R"(\d)").sub("a1b2", [](const Regex::Match& m) { return "<" + std::string(m.group()) + ">"; }),
            "a<1>b<2>");
  EXPECT_EQ(Regex(",").split("a,b,,c"), (std::vector<std::string>{"a", "b", "", "c"}));
}

TEST(Regex, InvalidPatternAndInvalidSubject) {
  EXPECT_THROW(Regex("(unclosed"), InvalidValueError);
  EXPECT_TRUE(Regex("b").search("a\xFF" "b"));
  // Anchored matches hold for the whole subject, not a valid stretch of it.
  const Regex abc("abc");
  EXPECT_FALSE(abc.match("\xFF" "abc"));
  EXPECT_FALSE(abc.fullmatch("\xFF" "abc"));
  EXPECT_FALSE(abc.fullmatch("abc\xFF"));
  EXPECT_TRUE(abc.match("abc\xFF"));
  // a* is satisfied by the empty text before the bad byte.
  EXPECT_TRUE(Regex("a*").match("\xFF" "a"));
}

TEST(Regex, CatastrophicPatternEndsAsNoMatch) {
  Regex r("(a+)+$");
  // The "!" rules out a match, but the nested repeats can divide forty letters in about 2^39 ways.
  // The search has to end without throwing.
  const std::string subject = std::string(40, 'a') + "!";
  EXPECT_FALSE(r.search(subject));
}

}  // namespace
}  // namespace quenz_brolt::util
