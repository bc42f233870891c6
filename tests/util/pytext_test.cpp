/*
 * Holds C++ text helpers to Python's results for quoting values, title case, line splitting,
 * stripping and integer parsing, and checks shell quoting as well. The tests share no state, and
 * several run a table of inputs and expected results through one helper, naming the input when a
 * check fails. Texts are UTF-8 bytes, so white space and letters outside ASCII appear as escapes.
 * Bytes that are not UTF-8 have two treatments: py_lstrip and py_rstrip return a replacement
 * character for them, while py_strip_view returns them unchanged.
 */
#include "util/pytext.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quenz_brolt::util {
namespace {

using Lines = std::vector<std::string>;

// Expected texts are what Python prints for the same inputs.
TEST(PyText, ReprOfTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"it's", R"("it's")"},
      {"say \"hi\"", R"('say "hi"')"},
      {"both ' and \"", R"('both \' and "')"},
      {"tab\there\nnl", R"('tab\there\nnl')"},
      {"\xC3\xA9\xC2\xA0\xE2\x80\xA8\xF0\x9F\x98\x80", "'\xC3\xA9\\xa0\\u2028\xF0\x9F\x98\x80'"},
      {"back\\slash", R"('back\\slash')"},
  };
  // The length is given because the text begins with a NUL. The const char* entries of the table
  // end at their first NUL and could not carry it.
  EXPECT_EQ(py_repr_str(std::string_view("\x00\x7f", 2)), R"('\x00\x7f')");
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(py_repr(Json(in)), want) << in;
  }
}

TEST(PyText, ReprAndStrOfValues) {
  const Json v = Json::array({1, "a", nullptr, true, 1.5, Json{{"k", "v"}}});
  EXPECT_EQ(py_repr(v), "[1, 'a', None, True, 1.5, {'k': 'v'}]");
  // Only a text at the top level loses its quotes in py_str; inside a container the elements keep
  // their repr form.
  EXPECT_EQ(py_str(v), py_repr(v));
  EXPECT_EQ(py_str(Json("plain 'text'")), "plain 'text'");
  EXPECT_EQ(py_str(Json(false)), "False");
  EXPECT_EQ(py_str(Json(nullptr)), "None");
  EXPECT_EQ(py_str(Json(2.0)), "2.0");
}

TEST(PyText, Title) {
  // A letter that follows anything but a letter is raised and the rest are lowered, so the
  // apostrophe gives "They'Re" and the digit gives "1St". The literals are split after \x89
  // because the C of "COLE" would otherwise be read as another hex digit of the escape.
  const std::pair<const char*, const char*> cases[] = {
      {"hello world", "Hello World"},
      {"they're bill's friends", "They'Re Bill'S Friends"},
      {"1st place", "1St Place"},
      {"\xC3\x89" "COLE \xC3\xA9l\xC3\xA8ve", "\xC3\x89" "cole \xC3\x89l\xC3\xA8ve"},
      {"o'neil-smith_x", "O'Neil-Smith_X"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(py_title(in), want) << in;
}

TEST(PyText, Splitlines) {
  // The pair \r\n counts as one break, and the final \n opens no further line, so ten letters give
  // ten lines.
  EXPECT_EQ(py_splitlines("a\nb\r\nc\rd\x0b" "e\x0c" "f\x1cg\xC2\x85h\xE2\x80\xA8i\xE2\x80\xA9j\n"),
            (Lines{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}));
  EXPECT_EQ(py_splitlines("a\nb\r\n", true), (Lines{"a\n", "b\r\n"}));
  EXPECT_EQ(py_splitlines(""), Lines{});
  EXPECT_EQ(py_splitlines("\n\n"), (Lines{"", ""}));
}

TEST(PyText, UniversalNewlines) {
  // After c come \n, \r and \r\n, which makes three line feeds.
  EXPECT_EQ(universal_newlines("a\r\nb\rc\n\r\r\n"), "a\nb\nc\n\n\n");
  EXPECT_EQ(universal_newlines("plain"), "plain");
  EXPECT_EQ(universal_newlines("a\r\nb\rc\n\r\r\nd"), "a\nb\nc\n\n\nd");
}

TEST(PyText, StripAndSplit) {
  EXPECT_EQ(py_strip(" \t\xC2\xA0\xE3\x80\x80 x y \xE2\x80\x89\n"), "x y");
  EXPECT_EQ(py_strip_chars("--a-b--", "-"), "a-b");
  EXPECT_EQ(py_rstrip_chars("path///", "/"), "path");
  // One side only; nothing left; invalid bytes inside come back replaced.
  EXPECT_EQ(py_lstrip("\n\n  a b \n"), "a b \n");
  EXPECT_EQ(py_rstrip("\n a b \xE2\x80\x89\n"), "\n a b");
  EXPECT_EQ(py_strip(" \t\n "), "");
  EXPECT_EQ(py_lstrip(""), "");
  // The byte \xFF is no white space, so it stays and comes back as the three bytes of U+FFFD.
  EXPECT_EQ(py_lstrip("  a\xFF" "b "), "a\xEF\xBF\xBD" "b ");
  EXPECT_EQ(py_rstrip(" \xFF "), " \xEF\xBF\xBD");
  EXPECT_EQ(py_split_ws("  a  b\xE2\x80\x83" "c "), (Lines{"a", "b", "c"}));
  EXPECT_EQ(py_split("a,,b", ","), (Lines{"a", "", "b"}));
}

TEST(PyText, IsBlank) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},  {" \t\n\r\f\v", true}, {"\x1c\x1d\x1e\x1f", true},
      {"\xC2\x85\xC2\xA0\xE2\x80\x83\xE2\x80\xA8\xE3\x80\x80", true},  // NEL, NBSP, EM SPACE, LS, IDEOGRAPHIC SPACE
      {" x ", false}, {"\xE2\x80\x8B", false},  // ZERO WIDTH SPACE is no white space
      {" \xFF ", false}, {"\xC2", false},        // bytes that are not UTF-8
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(is_blank(in), want) << in;
}

TEST(PyText, StripViewKeepsTheBytes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" \t\xC2\xA0x y\xE2\x80\x89\n", "x y"}, {"\xE3\x80\x80", ""}, {"", ""},
      // Invalid bytes are kept as they are, and stop the strip.
      {" \xFF{} ", "\xFF{}"}, {"{}\xE2\x80 ", "{}\xE2\x80"}, {"\x80 a", "\x80 a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(py_strip_view(in), want) << in;
}

TEST(PyText, ShellQuote) {
  // A single quote cannot stand inside single quotes, so the quoting closes, adds "'" in double
  // quotes and opens again.
  const std::pair<const char*, const char*> cases[] = {
      {"abc", "abc"},   {"a b", "'a b'"},    {"it's", R"('it'"'"'s')"},
      {"", "''"},       {"x=1,y:2/@%+.-_", "x=1,y:2/@%+.-_"}, {"$HOME", "'$HOME'"},
      {"\xC3\xA9", "'\xC3\xA9'"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(shell_quote(in), want) << in;
}

TEST(PyText, IntParse) {
  EXPECT_EQ(py_int(" 7 "), 7);
  EXPECT_EQ(py_int("-12"), -12);
  EXPECT_EQ(py_int("+1_000"), 1000);
  // Underscores are accepted only singly between digits. The last entry has twenty digits, beyond
  // 64 bits, and gives no value instead of a clamped one.
  for (const char* bad : {"", " ", "1.5", "1__0", "_1", "1_", "0x10", "abc", "99999999999999999999"}) {
    EXPECT_FALSE(py_int(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quenz_brolt::util
