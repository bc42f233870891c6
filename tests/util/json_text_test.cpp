/*
 * Checks the JSON writer and its family of parsers. The writer must print what Python's json.dumps
 * prints, in indented and compact form. parse_json is the strict reference; the saturated, unique
 * and pruned parsers each change one thing about it and are compared with it elsewhere. The pruned
 * parser asks a rule, by path, whether to keep, drop or descend into a member, and it can read
 * from a stream. Writer and parsers share a depth limit, so what is written can be read back.
 */
#include "util/json_text.hpp"

#include "util/errors.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <string>

namespace quenz_brolt::util {
namespace {

struct Case {
  const char* name;
  Json value;
  const char* indented;  // json.dumps(value, indent=2)
  const char* compact;   // json.dumps(value)
};

// Expected texts are what Python's json module prints for the same values.
TEST(JsonText, MatchesPythonDumps) {
  const Case cases[] = {
      {"controls", std::string("a\x00\x01\x1f\x7f\b\f\n\r\t\"\\/", 13),  //
       R"("a\u0000\u0001\u001f\u007f\b\f\n\r\t\"\\/")", R"("a\u0000\u0001\u001f\u007f\b\f\n\r\t\"\\/")"},
      {"e_acute", "\xC3\xA9", R"("\u00e9")", R"("\u00e9")"},
      {"emoji", "\xF0\x9F\x98\x80", R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
      {"invalid_utf8", "a\xFF" "b", R"("a\ufffdb")", R"("a\ufffdb")"},
      {"floats",
       Json::array({1.0, 0.1, 1e-05, 1e+16, 1e15, 1.5e16, -0.0, 123.456, 1e22, 2.5e-7, 0.0001}),
       "[\n  1.0,\n  0.1,\n  1e-05,\n  1e+16,\n  1000000000000000.0,\n  1.5e+16,\n  -0.0,\n  123.456,\n  1e+22,\n"
       "  2.5e-07,\n  0.0001\n]",
       "[1.0, 0.1, 1e-05, 1e+16, 1000000000000000.0, 1.5e+16, -0.0, 123.456, 1e+22, 2.5e-07, 0.0001]"},
      {"ints", Json::array({0, -1, 9223372036854775807LL, 18446744073709551615ULL}),
       "[\n  0,\n  -1,\n  9223372036854775807,\n  18446744073709551615\n]",
       "[0, -1, 9223372036854775807, 18446744073709551615]"},
      {"empties", Json{{"a", Json::object()}, {"b", Json::array()}, {"c", ""}},
       "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": \"\"\n}", R"({"a": {}, "b": [], "c": ""})"},
      {"nested", Json{{"k", Json::array({1, Json{{"x", nullptr}, {"y", true}}, Json::array({false})})}, {"z", "v"}},
       "{\n  \"k\": [\n    1,\n    {\n      \"x\": null,\n      \"y\": true\n    },\n    [\n      false\n    ]\n  ],\n"
       "  \"z\": \"v\"\n}",
       R"({"k": [1, {"x": null, "y": true}, [false]], "z": "v"})"},
      {"non_finite",
       Json::array({std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::quiet_NaN()}),
       "[\n  Infinity,\n  -Infinity,\n  NaN\n]", "[Infinity, -Infinity, NaN]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(c.value), c.indented) << c.name;
    EXPECT_EQ(to_json_compact(c.value), c.compact) << c.name;
  }
}

TEST(JsonText, KeepsInsertionOrderAndReassignedPlace) {
  Json v = Json::object();
  v["zeta"] = 1;
  v["alpha"] = 2;
  // Setting zeta again changes its value but does not move it behind alpha.
  v["zeta"] = 3;
  EXPECT_EQ(to_json_compact(v), R"({"zeta": 3, "alpha": 2})");
}

TEST(JsonText, FloatRepr) {
  EXPECT_EQ(py_float_repr(0.0), "0.0");
  EXPECT_EQ(py_float_repr(1.0 / 3.0), "0.3333333333333333");
  // Just below 1e16 the digits are still written out, with .0 to mark a float.
  EXPECT_EQ(py_float_repr(1e16 - 2), "9999999999999998.0");
  EXPECT_EQ(py_float_repr(5e-324), "5e-324");
  // The shortest digits that read back to the same value are used, and this sum is not exactly
  // 0.3.
  EXPECT_EQ(py_float_repr(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(py_float_repr(std::numeric_limits<double>::max()), "1.7976931348623157e+308");
  EXPECT_EQ(py_float_repr(2.2250738585072014e-308), "2.2250738585072014e-308");
  EXPECT_EQ(py_float_repr(-1.5), "-1.5");
  // Python's repr says inf, whereas the JSON writer prints Infinity for the same value.
  EXPECT_EQ(py_float_repr(std::numeric_limits<double>::infinity()), "inf");
}

TEST(JsonText, ParseIsStrict) {
  EXPECT_EQ(parse_json(R"({"a": [1, 2]})")["a"][1], 2);
  // A trailing comma, a comment, single quotes, an empty text and text after the value are each
  // refused.
  for (const char* bad : {"{\"a\": 1,}", "// c\n{}", "{'a': 1}", "", "[1] x"}) {
    EXPECT_THROW(parse_json(bad), JsonParseError) << bad;
  }
  // The parse error is an invalid-value error too.
  EXPECT_THROW(parse_json("{"), InvalidValueError);
}

// What the writer writes reads back: both stop at the same depth.
TEST(JsonText, WriterAndReaderShareTheDepthLimit) {
  // Builds arrays inside each other: depth 1 is [], and each pass wraps one more around it, so
  // depth 3 is [[[]]].
  const auto nested = [](int depth) {
    Json v = Json::array();
    for (int i = 1; i < depth; ++i) v = Json::array({std::move(v)});
    return v;
  };
  const Json limit = nested(MAX_JSON_DEPTH);
  EXPECT_EQ(parse_json(to_json_compact(limit)), limit);
  EXPECT_EQ(parse_json(to_json(limit)), limit);
  EXPECT_TRUE(fits_json_depth(limit));
  // The second argument counts levels that will surround the value. One more around a value at the
  // limit is too many, while two around one that is two short fit exactly.
  EXPECT_FALSE(fits_json_depth(limit, 1));
  EXPECT_TRUE(fits_json_depth(nested(MAX_JSON_DEPTH - 2), 2));
  // A plain number adds no level of its own.
  EXPECT_TRUE(fits_json_depth(Json(1), MAX_JSON_DEPTH));
  const Json over = nested(MAX_JSON_DEPTH + 1);
  EXPECT_FALSE(fits_json_depth(over));
  EXPECT_THROW(to_json_compact(over), InvalidValueError);
  // An object counts as a level just like an array, so wrapping the limit in one goes over it.
  EXPECT_THROW(to_json(Json{{"a", limit}}), InvalidValueError);
}

TEST(JsonText, ParseRefusesExtremeNesting) {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  EXPECT_THROW(parse_json(deep), JsonParseError);
  // Brackets inside a string are text and do not count as nesting, so a simple count of brackets
  // would wrongly refuse this.
  const std::string in_string = "\"" + std::string(5000, '[') + "\"";
  EXPECT_EQ(parse_json(in_string).get<std::string>().size(), 5000u);
}

// Integer literals beyond 64 bits stay integers, at the nearest bound;
// literals with a fraction or an exponent stay floats; parse_json is unchanged.
TEST(JsonText, SaturatedParseKeepsIntegerLiteralsIntegers) {
  constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
  constexpr auto MIN = std::numeric_limits<std::int64_t>::min();
  const struct {
    const char* text;
    Json value;
  } cases[] = {
      {"99999999999999999999", MAX},
      {"-99999999999999999999", MIN},
      {"18446744073709551615", MAX},
      {"18446744073709551616", MAX},
      {"-9223372036854775808", MIN},
      {"-9223372036854775809", MIN},
      {"12", 12},
      {"1e20", 1e20},
      {"1.5", 1.5},
      {"-0.0", -0.0},
      {R"({"a": [1, 100000000000000000000, 2.5], "b": {"c": -100000000000000000000}})",
       {{"a", {1, MAX, 2.5}}, {"b", {{"c", MIN}}}}},
  };
  for (const auto& c : cases) {
    const Json parsed = parse_json_saturated(c.text);
    EXPECT_EQ(parsed, c.value) << c.text;
    // The JSON library compares numbers across types, so 12 equals 12.0 and -0.0 equals 0.0. The
    // printed texts differ in such cases and show whether an integer stayed an integer.
    EXPECT_EQ(to_json_compact(parsed), to_json_compact(c.value)) << c.text;
  }
  // The plain parser turns the same literal into a float, which is the difference the saturated
  // one exists for.
  EXPECT_TRUE(parse_json("99999999999999999999").is_number_float());
  for (const char* bad : {"{\"a\": 1,}", "[1] x", "", "99999999999999999999 1"}) {
    EXPECT_THROW(parse_json_saturated(bad), JsonParseError) << bad;
  }
  EXPECT_THROW(parse_json_saturated(std::string(5000, '[') + std::string(5000, ']')), JsonParseError);
}

TEST(JsonText, DuplicateKeysKeepFirstPlaceLastValue) {
  // The later value 3 takes the place of the first a, so a still comes before b.
  EXPECT_EQ(to_json_compact(parse_json(R"({"a": 1, "b": 2, "a": 3})")), R"({"a": 3, "b": 2})");
}

// Rules for the pruned parser. A rule gets the member names from the top level down to the member
// in question; these two ignore them and answer the same for every member.
Prune drop_all(std::span<const std::string>) { return Prune::Drop; }
Prune keep_all(std::span<const std::string>) { return Prune::Keep; }

TEST(JsonText, UniqueParseRefusesARepeatedMemberName) {
  // parse_json would keep the second mcpServers and lose github without a word; here the text is
  // refused instead. The next check shows that objects inside arrays are covered too.
  EXPECT_THROW(parse_json_unique(R"({"mcpServers": {"github": 1}, "mcpServers": {"local": 2}})"), JsonParseError);
  EXPECT_THROW(parse_json_unique(R"({"a": [{"x": 1, "x": 2}]})"), JsonParseError);
  // The same name in different objects, and every other text, as parse_json reads it.
  const char* text = R"({"a": {"x": 1}, "b": [{"x": 2}, {"x": 3}], "x": {"a": null}})";
  EXPECT_EQ(parse_json_unique(text), parse_json(text));
  EXPECT_THROW(parse_json_unique("{\"a\": 1} x"), JsonParseError);
}

// A NUL byte ends nlohmann's input and a byte-order mark is skipped by it:
// every reader refuses both, so no text after a NUL is silently lost.
TEST(JsonText, NulByteAndByteOrderMarkAreParseErrors) {
  using namespace std::string_literals;
  // The s suffix keeps the full length of each literal. As plain C strings these texts would end
  // at the NUL, and the parsers would not see what follows.
  const std::string texts[] = {
      "{\"mcpServers\": {}}\0 notes"s, "{\"a\": 1}\0"s, "\0{}"s, "[1,\0 2]"s, "\"a\0b\""s,
      "\xEF\xBB\xBF{\"a\": 1}"s,
  };
  for (const std::string& text : texts) {
    EXPECT_THROW(parse_json(text), JsonParseError) << text;
    EXPECT_THROW(parse_json_saturated(text), JsonParseError) << text;
    EXPECT_THROW(parse_json_unique(text), JsonParseError) << text;
    EXPECT_THROW(parse_json_pruned(text, keep_all), JsonParseError) << text;
    EXPECT_THROW(parse_json_pruned(text, drop_all, true), JsonParseError) << text;
  }
  // An escaped NUL inside a string is an ordinary character.
  EXPECT_EQ(parse_json(R"("a\u0000b")").get<std::string>(), "a\0b"s);
}


// Texts the pruned parse must accept or refuse exactly as parse_json does.
const char* const CHECKED_TEXTS[] = {
    R"("plain")", R"("esc \" \\ \/ \b \f \n \r \t")", R"("\u00e9\u0000")", R"("\ud83d\ude00")",
    R"("\ud83d")", R"("\ude00")", R"("\ud83d\u0041")", R"("\x")", R"("\u12")", R"("\u12G4")",
    "\"raw\ttab\"", "\"a\x01\"", "\"\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD\"", "\"\xC0\x80\"", "\"\xED\xA0\x80\"",
    "\"\xF5\x80\x80\x80\"", "\"\xE2\x82\"", "\"\xFF\"", R"("unterminated)", "0", "-0", "01", "1.", ".5",
    "1e", "1e+5", "-", "1E-2", "-12.5e3", "true", "tru", "nulls", "false", "[]", "[1,]", "[1 2]",
    "[[[]],{}]", R"({"a" 1})", R"({"a": 1,})", R"({1: 2})", " \n\t[1]\r ", "[1] x", "", "\xC2\xA0[]",
    R"({"k": {"x": [1, {"y": "z"}]}, "k": null})",
};

// parse_json decides which texts are valid, so the list needs no expected results. Each text is
// then tried in two ways, dropped inside a member and kept as the whole value, because skipping
// and building must agree on what is an error.
TEST(JsonText, PrunedParseChecksLikeParseJson) {
  for (const char* text : CHECKED_TEXTS) {
    bool valid = true;
    try {
      parse_json(text);
    } catch (const JsonParseError&) {
      valid = false;
    }
    // Inside a dropped member the text is only checked, never built.
    const std::string wrapped = std::string("{\"k\": ") + text + "}";
    if (valid) {
      EXPECT_NO_THROW(parse_json_pruned(wrapped, drop_all)) << text;
      EXPECT_EQ(parse_json_pruned(text, keep_all), parse_json(text)) << text;
    } else {
      EXPECT_THROW(parse_json_pruned(wrapped, drop_all), JsonParseError) << text;
      EXPECT_THROW(parse_json_pruned(text, keep_all), JsonParseError) << text;
    }
  }
  // The top level is no object, so no rule is asked and the array is kept. 1000 levels are
  // accepted and 1001 refused.
  for (const int depth : {1000, 1001}) {
    const std::string deep = std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
    const bool valid = depth <= 1000;
    // The lambda turns a throw into true, so one comparison serves both depths.
    EXPECT_EQ(!valid, [&] {
      try {
        parse_json_pruned(deep, drop_all);
        return false;
      } catch (const JsonParseError&) {
        return true;
      }
    }()) << depth;
  }
}

// At the top level b is entered, a and s are kept, and other names are dropped. Longer paths arise
// only below b, where c alone is kept. The rule relies on a path with at least one name, since it
// is asked about members and not about the top level itself.
Prune some(std::span<const std::string> path) {
  if (path.size() == 1) return path[0] == "b" ? Prune::Descend : path[0] == "a" || path[0] == "s" ? Prune::Keep : Prune::Drop;
  return path[1] == "c" ? Prune::Keep : Prune::Drop;
}

TEST(JsonText, PrunedParseKeepsWhatTheRuleChooses) {
  const char* text =
      R"({"a": [1, {"x": 2}], "big": "dropped", "b": {"c": {"deep": true}, "d": 1, "c": 3}, "s": "kept", )"
      R"("\u0062": {"c": "escaped key"}, "b2": {"c": 1}})";
  EXPECT_EQ(to_json_compact(parse_json_pruned(text, some)),
            R"({"a": [1, {"x": 2}], "b": {"c": "escaped key"}, "s": "kept"})");
  // A member to descend into that is no object is kept whole; so is a top level that is no object.
  EXPECT_EQ(to_json_compact(parse_json_pruned(R"({"b": [1, 2]})", some)), R"({"b": [1, 2]})");
  EXPECT_EQ(to_json_compact(parse_json_pruned(R"([{"big": 1}])", some)), R"([{"big": 1}])");
}

TEST(JsonText, PrunedParseOverAStreamMatchesTheWholeText) {
  // The text mixes characters of two to four bytes, surrogate pairs, escaped quotes in a long
  // dropped string, and a wide blank in front, so that small pieces cut through each of them.
  const std::string text = "\xE3\x80\x80 {\"s\": \"\xC3\xA9\\u00e9\xF0\x9F\x98\x80\\ud83d\\ude00\", \"big\": \"" +
                           std::string(300, 'x') + "\\n\\\"\", \"a\": [1.5e3, true, null], \"b\": {\"c\": \"\\t\"}}\n";
  const Json whole = parse_json_pruned(text, some, true);
  EXPECT_EQ(to_json_compact(whole), R"({"s": "\u00e9\u00e9\ud83d\ude00\ud83d\ude00", "a": [1500.0, true, null], "b": {"c": "\t"}})");
  // With pieces of one byte, every character and escape is split. The larger sizes move the cuts
  // to other places, and 64 needs several pieces for the dropped string.
  for (const std::size_t piece : {1, 2, 3, 5, 7, 64}) {
    std::size_t at = 0;
    const JsonSource source = [&](char* buffer, std::size_t capacity) {
      // A source may not write more than the buffer holds. At the end of the text the count
      // becomes 0, which tells the parser that nothing more will come.
      const std::size_t n = std::min({piece, capacity, text.size() - at});
      std::memcpy(buffer, text.data() + at, n);
      at += n;
      return n;
    };
    EXPECT_EQ(parse_json_pruned(source, some, true), whole) << piece;
  }
}

TEST(JsonText, PrunedParseBlanksAroundTheValue) {
  // Python's strip() blanks are allowed around the value only on request.
  const char* text = "\xC2\xA0\x0B {\"s\": 1} \xE2\x80\x89\x1C";
  // The blanks here include a no-break space, a vertical tab, a thin space and a file separator.
  // JSON itself permits none of these four, so the same text without the flag is refused below.
  EXPECT_EQ(to_json_compact(parse_json_pruned(text, some, true)), R"({"s": 1})");
  EXPECT_THROW(parse_json_pruned(text, some), JsonParseError);
  // Blanks alone are no value, even where they are allowed.
  EXPECT_THROW(parse_json_pruned(" \xC2\xA0 ", some, true), JsonParseError);
  // The last byte begins a two-byte character that never ends, so it is not a blank but an error.
  EXPECT_THROW(parse_json_pruned("{} \xC2", some, true), JsonParseError);
}

}  // namespace
}  // namespace quenz_brolt::util
