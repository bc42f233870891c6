/*
 * Checks the UTF-8 helpers for counting, cutting, repairing and converting text, then compares
 * white-space detection with the regex library over the whole Unicode range. Lengths and cuts
 * count code points, while offsets and white-space results count bytes.
 */
#include "util/utf8.hpp"

#include "util/regex.hpp"

#include <gtest/gtest.h>

namespace quenz_brolt::util::utf8 {
namespace {

TEST(Utf8, LengthAndCutsCountCodePoints) {
  const std::string s = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a é 😀 z
  EXPECT_EQ(length(s), 4u);
  // Two code points take three bytes here. A count beyond the end, such as 10, yields the whole
  // text.
  EXPECT_EQ(prefix(s, 2), "a\xC3\xA9");
  EXPECT_EQ(prefix(s, 3), "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(prefix(s, 10), s);
  EXPECT_EQ(offset_of(s, 1), 1u);
}

TEST(Utf8, InvalidSequencesBecomeReplacement) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},                            // truncated
      {"\xE2\x82", "\xEF\xBF\xBD"},                        // truncated, one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                    // a real U+FFFD stays
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(sanitize(in), want);
    // A text is valid exactly when sanitize leaves it as it was.
    EXPECT_EQ(is_valid(in), in == want);
  }
}

TEST(Utf8, RoundTrip) {
  const std::string s = "x\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(from_u32(to_u32(s)), s);
  EXPECT_EQ(encode(0x1F600), "\xF0\x9F\x98\x80");
}

}  // namespace
// White space is what `\s` matches in the pattern library's Unicode mode,
// for every code point; a broken sequence is none.
TEST(Utf8, WhiteSpaceIsThePatternClass) {
  const Regex space(R"(\s)");
  for (char32_t c = 0; c < 0x110000; ++c) {
    // Surrogates have no valid UTF-8 form.
    if (c >= 0xD800 && c < 0xE000) continue;
    const std::string text = encode(c) + "x";
    // The added "x" is one byte, so size minus one is the width of the code point.
    const std::size_t want = space.match(text) ? text.size() - 1 : 0;
    ASSERT_EQ(white_space_at(text, 0), want) << std::hex << static_cast<unsigned>(c);
  }
  // \x85 alone is a stray continuation byte, although U+0085 itself is white space.
  for (const std::string broken : {"\xC2", "\xE2\x80", "\xE3\x80", "\xFF", "\x85", "\xE2\x80 ", ""}) {
    EXPECT_EQ(white_space_at(broken, 0), 0u) << broken;
  }
  EXPECT_EQ(white_space_at("a b", 1), 1u);
  EXPECT_EQ(white_space_at("a", 5), 0u);
  // From offset 1, a space, a tab and the two bytes of U+00A0 lead to 5.
  EXPECT_EQ(white_space_end("a \t\xC2\xA0" "b", 1), 5u);
  EXPECT_EQ(white_space_end("ab", 1), 1u);
}

}  // namespace quenz_brolt::util::utf8
