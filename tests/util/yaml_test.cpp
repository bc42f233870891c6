/*
 * Checks a YAML 1.1 loader against the way Python's safe_load types and builds values. load_yaml
 * goes from text to JSON in one call, while YamlDocument keeps the steps apart, so the size of the
 * written-out tree can be asked for before to_json builds it. Aliases and merges can make that
 * tree far larger than its text, which is why both depth and expanded size are limited. A document
 * over the size limit can still be constructed: exceeds_limit reports it and to_json throws.
 */
#include "util/yaml.hpp"

#include "util/regex.hpp"

#include "support/support.hpp"
#include "util/json_text.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <chrono>
#include <string>
#include <vector>

namespace quenz_brolt::util {
namespace {

std::string compact(std::string_view yaml) { return to_json_compact(load_yaml(yaml)); }

// Each value as Python's yaml.safe_load types it, written by json.dumps;
// the one exception is marked.
TEST(Yaml, ScalarTypingMatchesSafeLoad) {
  struct Case {
    const char* scalar;
    const char* json;
  };
  // Near misses stay text. A leading zero means octal, so 010 is 8 but 08 is a text. Colons mean
  // base 60: 1:5:30 is 1*3600 + 5*60 + 30 = 3930, whereas 1:60 has a part above 59 and 0:30 begins
  // with a zero. A float's exponent needs a point before it and a sign, so neither 1e+3 nor 1.5e3
  // is a number.
  const Case cases[] = {
      {"yes", R"(true)"},
      {"Yes", R"(true)"},
      {"YES", R"(true)"},
      {"no", R"(false)"},
      {"No", R"(false)"},
      {"NO", R"(false)"},
      {"true", R"(true)"},
      {"True", R"(true)"},
      {"TRUE", R"(true)"},
      {"false", R"(false)"},
      {"False", R"(false)"},
      {"FALSE", R"(false)"},
      {"on", R"(true)"},
      {"On", R"(true)"},
      {"ON", R"(true)"},
      {"off", R"(false)"},
      {"Off", R"(false)"},
      {"OFF", R"(false)"},
      {"y", R"("y")"},
      {"n", R"("n")"},
      {"yEs", R"("yEs")"},
      {"~", R"(null)"},
      {"null", R"(null)"},
      {"Null", R"(null)"},
      {"NULL", R"(null)"},
      {"nUll", R"("nUll")"},
      {"0", R"(0)"},
      {"00", R"(0)"},
      {"-0", R"(0)"},
      {"03", R"(3)"},
      {"010", R"(8)"},
      {"0_7", R"(7)"},
      {"08", R"("08")"},
      {"09", R"("09")"},
      {"0o17", R"("0o17")"},
      {"0x1F", R"(31)"},
      {"0x1f", R"(31)"},
      {"-0x1F", R"(-31)"},
      {"+0x10", R"(16)"},
      {"0b101", R"(5)"},
      {"-0b101", R"(-5)"},
      {"0b2", R"("0b2")"},
      {"1_000", R"(1000)"},
      {"1__", R"(1)"},
      {"_1", R"("_1")"},
      {"+1", R"(1)"},
      {"1:30", R"(90)"},
      {"-1:30", R"(-90)"},
      {"1:5:30", R"(3930)"},
      {"1_0:30", R"(630)"},
      {"0:30", R"("0:30")"},
      {"1:60", R"("1:60")"},
      {"1.5", R"(1.5)"},
      {"-1.5", R"(-1.5)"},
      {"1.", R"(1.0)"},
      {".5", R"(0.5)"},
      {"-.5", R"("-.5")"},
      {"1.e+3", R"(1000.0)"},
      {"1.5e-3", R"(0.0015)"},
      {"1.5e3", R"("1.5e3")"},
      {"1e+3", R"("1e+3")"},
      {"1_000.5", R"(1000.5)"},
      {".", R"(".")"},
      {"1.2.3", R"("1.2.3")"},
      {"1:30.5", R"(90.5)"},
      {"190:20:30.15", R"(685230.15)"},
      {".inf", R"(Infinity)"},
      {"-.inf", R"(-Infinity)"},
      {"+.inf", R"(Infinity)"},
      {".INF", R"(Infinity)"},
      {".Nan", R"(".Nan")"},
      {".nan", R"(NaN)"},
      {".NaN", R"(NaN)"},
      {"-.nan", R"("-.nan")"},
      {"9223372036854775807", R"(9223372036854775807)"},
      {"9223372036854775808", R"(9223372036854775808)"},
      {"-9223372036854775808", R"(-9223372036854775808)"},
      {"18446744073709551615", R"(18446744073709551615)"},
      {"1.0e+400", R"(Infinity)"},
      {"2024-01-01", R"("2024-01-01")"},  // a date object there; text here
      {"12:30:45", R"(45045)"},
      {"abc", R"("abc")"},
      {"foo=bar", R"("foo=bar")"},
      {"a<<b", R"("a<<b")"},
      {"0x", R"("0x")"},
      {"\"yes\"", R"("yes")"},
      {"'3'", R"("3")"},
      {"\"1:30\"", R"("1:30")"},
      {"''", R"("")"},
      {"", R"(null)"},
      {"! 12", R"(12)"},
      {"! \"12\"", R"(12)"},
      {"!!str 12", R"("12")"},
      {"!!int '0x1F'", R"(31)"},
      {"!!float '3'", R"(3.0)"},
      {"!!bool 'On'", R"(true)"},
      {"!!null x", R"(null)"},
      {"|\n  yes", R"("yes")"},
      {">-\n  3", R"("3")"},
  };
  for (const auto& c : cases) {
    // The empty scalar gets no space after the colon, so the text is just "v:" and the value is
    // null.
    const std::string text = std::string("v:") + (*c.scalar ? " " : "") + c.scalar;
    EXPECT_EQ(to_json_compact(load_yaml(text).at("v")), c.json) << text;
  }
}

// The hand-written forms answer as the resolver's regular expressions
// (YAML 1.1), for every text of up to five characters from the characters
// the forms use and a few others, and for longer samples.
TEST(Yaml, NumberFormsAreTheResolversPatterns) {
  // The alternatives are, in order, a decimal number, one that starts with its point, base 60 with
  // a fraction, infinity and not-a-number. A sign is missing from the second and the last, which
  // is why -.5 and -.nan are texts.
  const Regex float_form(
      R"((?:[-+]?(?:[0-9][0-9_]*)\.[0-9_]*(?:[eE][-+][0-9]+)?)"
      R"(|\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?)"
      R"(|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\.[0-9_]*)"
      R"(|[-+]?\.(?:inf|Inf|INF))"
      R"(|\.(?:nan|NaN|NAN)))");
  // The order is binary, octal, decimal, hexadecimal and base 60. 0b and 0x may be followed by
  // underscores alone, so 0x_ has the form of an integer although it has no digits; LoadErrors
  // expects it to fail on conversion.
  const Regex int_form(
      R"((?:[-+]?0b[0-1_]+)"
      R"(|[-+]?0[0-7_]+)"
      R"(|[-+]?(?:0|[1-9][0-9_]*))"
      R"(|[-+]?0x[0-9a-fA-F_]+)"
      R"(|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+))");
  // A failed ASSERT returns from this lambda only, so the walk goes on and reports further
  // mismatches.
  const auto check = [&](const std::string& v) {
    ASSERT_EQ(detail::is_yaml11_float(v), float_form.fullmatch(v).has_value()) << "float '" << v << "'";
    ASSERT_EQ(detail::is_yaml11_int(v), int_form.fullmatch(v).has_value()) << "int '" << v << "'";
  };
  const std::string alphabet = "0159_-+.:eEbxaF";
  std::string v;
  // Each call checks the current text before it extends it, so all shorter texts are covered too.
  // One buffer is shared by the whole recursion, and the pop has to undo the push before the next
  // character is tried. std::function is there because the lambda calls itself by name.
  const std::function<void(std::size_t)> all = [&](std::size_t left) {
    check(v);
    if (left == 0) return;
    for (const char c : alphabet) {
      v.push_back(c);
      all(left - 1);
      v.pop_back();
    }
  };
  // Fifteen characters give 1 + 15 + 225 + 3375 + 50625 + 759375 = 813616 texts.
  all(5);
  for (const char* sample : {"12_345.678_9e+12", "1:30:59.5", "-190:20:30", "0x_DEAD_beef", "0b1010_1010",
                             "-.inf", "+.INF", ".NaN", ".nan", "1.5e10", "1:60", "6:00", "0o17", "1_000:05",
                             "0.", "._5", "1e+5", "+0", "-0b", "017_7", "1::5", "1:5:", "123:45:67.8"}) {
    check(sample);
  }
}

TEST(Yaml, IntegersBeyondSixtyFourBitsBecomeFloats) {
  // This is one below the smallest signed 64-bit value, and the next is 2^65 - 1, above the
  // largest unsigned one. Both lose precision as doubles.
  EXPECT_EQ(compact("v: -9223372036854775809"), R"({"v": -9.223372036854776e+18})");
  EXPECT_EQ(compact("v: 0x1FFFFFFFFFFFFFFFF"), R"({"v": 3.6893488147419103e+19})");
}

TEST(Yaml, StructureAnchorsAndNonTextKeys) {
  EXPECT_EQ(compact("a: [1, {b: c}]\nd:\n  - e\n  - f: ~\n"), R"({"a": [1, {"b": "c"}], "d": ["e", {"f": null}]})");
  EXPECT_EQ(compact("- &x {k: [1, 2]}\n- *x\n- &s text\n- *s\n"), R"([{"k": [1, 2]}, {"k": [1, 2]}, "text", "text"])");
  // Keys take their JSON form.
  EXPECT_EQ(compact("1: a\ntrue: b\n~: c\n1.5: d\n.inf: e\n=: f\n"),
            R"({"1": "a", "true": "b", "null": "c", "1.5": "d", "Infinity": "e", "=": "f"})");
  EXPECT_EQ(compact(""), "null");
  // A default string_view has a null data pointer, unlike the empty literal before it.
  EXPECT_EQ(to_json_compact(load_yaml(std::string_view())), "null");
  EXPECT_EQ(compact("# only a comment\n"), "null");
  EXPECT_EQ(compact("a: 1\n...\n"), R"({"a": 1})");
  EXPECT_FALSE(YamlDocument("- a").is_mapping());
  EXPECT_TRUE(YamlDocument("a: 1").is_mapping());
}

// Merged pairs come first, in the order the merges apply (a list's earlier
// mappings win); own keys follow; a later key keeps the first place.
TEST(Yaml, MergeKeysAndDuplicates) {
  struct Case {
    const char* yaml;
    const char* json;
    std::vector<YamlDuplicate> duplicates;
  };
  // With the list [{a: 1, b: 1}, {b: 2, c: 2}] the later mapping is applied first and gives b, c.
  // The earlier one then sets b to 1 in place and appends a, and the own key c becomes 3, hence
  // the order b, c, a. Equal keys in different mappings are no duplicates, and !!str turns << into
  // an ordinary key.
  const Case cases[] = {
      {"a: 1\nb: 2\na: 3\n", R"({"a": 3, "b": 2})", {{"a", 3, 1}}},
      {"a: 1\nb:\n  c: 1\n  c: 2\na: 2\n", R"({"a": 2, "b": {"c": 2}})", {{"c", 4, 3}, {"a", 5, 1}}},
      {"x: {k: 1}\ny: {k: 2}\n", R"({"x": {"k": 1}, "y": {"k": 2}})", {}},
      {"<<: {a: 1}\nb: 2\n<<: {b: 3, c: 4}\n", R"({"a": 1, "b": 2, "c": 4})", {{"<<", 3, 1}}},
      {"? !!merge <<\n: {a: 1}\n<<: {b: 2}\n", R"({"a": 1, "b": 2})", {{"<<", 3, 1}}},
      {"<<: [{a: 1, b: 1}, {b: 2, c: 2}]\nc: 3\n", R"({"b": 1, "c": 3, "a": 1})", {}},
      {"base: &b {x: 1, y: 2}\nd:\n  z: 0\n  <<: *b\n  x: 9\n",
       R"({"base": {"x": 1, "y": 2}, "d": {"x": 9, "y": 2, "z": 0}})", {}},
      {"? !!merge <<\n: {a: 1}\n!!str <<: 2\n", R"({"a": 1, "<<": 2})", {}},
      {"1: a\n1: b\n", R"({"1": "b"})", {{"1", 2, 1}}},
  };
  for (const auto& c : cases) {
    std::vector<YamlDuplicate> duplicates;
    EXPECT_EQ(to_json_compact(load_yaml(c.yaml, &duplicates)), c.json) << c.yaml;
    EXPECT_EQ(duplicates, c.duplicates) << c.yaml;
  }
}

TEST(Yaml, ManyKeysKeepOrderAndLastValue) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  text += "k7: last\n";
  std::vector<YamlDuplicate> duplicates;
  const Json j = load_yaml(text, &duplicates);
  ASSERT_EQ(j.size(), 100u);
  EXPECT_EQ(j.begin().key(), "k0");
  EXPECT_EQ(j.at("k7"), "last");
  // The repeat changes the value of k7 but leaves it in eighth place.
  EXPECT_EQ(std::next(j.begin(), 7).key(), "k7");
  EXPECT_EQ(duplicates, (std::vector<YamlDuplicate>{{"k7", 101, 1}}));
}

TEST(Yaml, LoadErrors) {
  struct Case {
    std::string yaml;
    const char* message;
  };
  // Messages are matched as substrings, so an entry may leave out the position or the tag. Tags
  // without a constructor are refused whether they sit on a scalar or on a mapping, and << and =
  // fail as plain values. An alias inside the node that its own anchor names is an error, since
  // expanding it would have no end.
  const Case cases[] = {
      {"a: [1, 2\n", "did not find expected ',' or ']'"},
      {"a: b: c\n", "mapping values are not allowed in this context at line 1, column 5"},
      {"v: !!python/object:os.system x\n",
       "could not determine a constructor for the tag 'tag:yaml.org,2002:python/object:os.system'"},
      {"v: !!python/name:os.system\n", "could not determine a constructor"},
      {"v: !local x\n", "could not determine a constructor for the tag '!local'"},
      {"v: !local {a: 1}\n", "could not determine a constructor for the tag '!local'"},
      {"v: !!set {a, b}\n", "could not determine a constructor for the tag 'tag:yaml.org,2002:set'"},
      {"v: !!binary aGVsbG8=\n", "could not determine a constructor"},
      {"a: 1\n---\nb: 2\n", "expected a single document in the stream, but found another document at line 2"},
      {"a: *nope\n", "found undefined alias 'nope'"},
      {"a: &x 1\nb: &x 2\n", "found duplicate anchor 'x'"},
      {"a: &x [*x]\n", "found recursive alias 'x'"},
      {"? [a]\n: 1\n", "found unhashable key"},
      {"<<: 3\n", "expected a mapping or list of mappings for merging, but found scalar"},
      {"<<: [{a: 1}, 2]\n", "expected a mapping for merging, but found scalar"},
      {"a: <<\n", "could not determine a constructor for the tag 'tag:yaml.org,2002:merge'"},
      {"a: =\n", "could not determine a constructor for the tag 'tag:yaml.org,2002:value'"},
      {"v: 0x_\n", "invalid integer '0x_'"},
      {"v: !!int abc\n", "invalid value 'abc' for the tag 'tag:yaml.org,2002:int'"},
      {"v: !!bool maybe\n", "invalid value 'maybe'"},
      {"v: !!map x\n", "expected a mapping node, but found scalar"},
      {"v: !!str [1]\n", "expected a scalar node, but found sequence"},
      {"v: \x01\n", "control characters are not allowed"},
      {"v: \xff\n", "invalid leading UTF-8 octet"},
  };
  for (const auto& c : cases) {
    try {
      load_yaml(c.yaml);
      // This records a failure without leaving the loop, so the remaining texts are still tried.
      ADD_FAILURE() << "loaded: " << c.yaml;
    } catch (const YamlError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.yaml << " -> " << e.what();
    }
  }
}

TEST(Yaml, ErrorCarriesItsPosition) {
  try {
    load_yaml("a: 1\nb: [\n");
    FAIL();
  } catch (const YamlError& e) {
    EXPECT_EQ(e.line(), 3u);
    EXPECT_EQ(e.column(), 1u);
  }
}

// A depth of 2 gives "[[]]", so each bracket pair is one level.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Yaml, NestingIsLimited) {
  EXPECT_NO_THROW(load_yaml(nested(YamlDocument::MAX_DEPTH)));
  EXPECT_THROW(load_yaml(nested(YamlDocument::MAX_DEPTH + 1)), YamlError);
  // An alias counts with the depth of what it names.
  const std::string deep = nested(YamlDocument::MAX_DEPTH - 1);
  EXPECT_NO_THROW(load_yaml("- &d " + deep + "\n"));
  // The outer list and [*d] add two levels to the MAX_DEPTH - 1 of the anchor, one more than
  // allowed, although the text itself is nested no deeper than MAX_DEPTH. The line before adds a
  // single level and just fits.
  EXPECT_THROW(load_yaml("- &d " + deep + "\n- [*d]\n"), YamlError);
}

// The measure is the compact JSON text of the tree.
TEST(Yaml, ExpandedSizeIsTheWrittenOutSize) {
  // These cover the places where a counted size could drift from the written text: separators,
  // empty containers, repeated aliases, special floats, a key overridden after a merge, and the
  // empty document, which is written as null.
  const char* docs[] = {
      "a: 1",
      "a: [1, -2, 3.5, yes, no, ~, text]\nb: {c: {d: [], e: {}}}\n",
      "x: &x {k: [1, 2, 3], l: long text here}\ny: [*x, *x, *x]\n",
      "- .inf\n- -.inf\n- .nan\n- 1e+400\n- 18446744073709551615\n- ''\n",
      "<<: {a: 1, b: 2}\nb: 3\n",
      "",
  };
  for (const char* doc : docs) {
    const YamlDocument d(doc);
    // to_json throws over the limit, so the documents in this table have to stay below it.
    EXPECT_EQ(d.expanded_size(), to_json_compact(d.to_json()).size()) << doc;
  }
}

// The first list holds nine texts, and each of the eight lists after it names the previous one
// nine times. Written out, the last list alone would hold 9^9 = 387420489 texts, from a source of
// nine short lines.
std::string billion_laughs() {
  std::string text = "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    const char p = static_cast<char>(c - 1);
    text += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 9; ++i) text += std::string(i ? "," : "") + "*" + p;
    text += "]\n";
  }
  return text;
}

TEST(Yaml, ExpansionStopsAtTheLimit) {
  const auto started = testing::thread_cpu_time();
  const YamlDocument doc(billion_laughs());
  EXPECT_TRUE(doc.exceeds_limit());
  // The reported size only has to lie above the limit; the test does not ask for the full size.
  EXPECT_GT(doc.expanded_size(), YamlDocument::EXPANSION_LIMIT);
  EXPECT_THROW(doc.to_json(), YamlError);
  EXPECT_THROW(load_yaml(billion_laughs()), YamlError);
  // The time covers two parses and both refusals, so none of these steps can afford to walk the
  // expanded tree.
  EXPECT_LT(testing::thread_cpu_time() - started, std::chrono::milliseconds(100));

  // A small limit shows the boundary: exactly at it passes.
  EXPECT_FALSE(YamlDocument("a: [1, 2]", 13).exceeds_limit());  // {"a": [1, 2]}
  // The compact text {"a": [1, 2]} has 13 characters, so a limit of 12 is the first that it
  // exceeds.
  EXPECT_TRUE(YamlDocument("a: [1, 2]", 12).exceeds_limit());
}

// Merging copies pairs: many merges of a large mapping are held to the limit.
TEST(Yaml, MergeCopiesAreHeldToTheLimit) {
  std::string text = "big: &b {";
  for (int i = 0; i < 20000; ++i) text += (i ? ", k" : "k") + std::to_string(i) + ": 1";
  text += "}\n";
  // Each of the 2000 mappings merges all 20000 pairs, 40 million copies in total. Merges copy
  // pairs where a plain alias only names a node, so this cost can arise before to_json is called.
  for (int i = 0; i < 2000; ++i) text += "m" + std::to_string(i) + ": {<<: *b}\n";
  const auto started = testing::thread_cpu_time();
  const YamlDocument doc(text);
  EXPECT_TRUE(doc.exceeds_limit());
  // Only construction and the limit check are timed, which means the copying has to stop early and
  // not merely be refused afterwards.
  EXPECT_LT(testing::thread_cpu_time() - started, std::chrono::seconds(1));
}

}  // namespace
}  // namespace quenz_brolt::util
