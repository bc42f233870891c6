/*
 * Checks parse_toml, which turns TOML text into ordered JSON and reports bad text as
 * InvalidValueError. Keys keep the order of the document, and dates and times become strings. The
 * other tests share a set of unusual code points: inside strings, quoted keys and comments these
 * have to come through unchanged, and anywhere else they make the document invalid.
 */
#include "util/toml.hpp"

#include "util/errors.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace quenz_brolt::util {
namespace {

using Json = nlohmann::ordered_json;

TEST(ParseToml, KeepsDocumentOrder) {
  // The header [tool.zeta.lint] creates zeta first, so lint stands ahead of b and a in the result.
  // The dotted key a.c becomes a nested object, and [[tool.runs]] an array with one table in it.
  const Json doc = parse_toml(R"(top = 1
[tool.zeta.lint]
x = 1
[tool.zeta]
b = 2
a.c = 3
[tool.alpha]
inline = {z = 1, a = 2}
[[tool.runs]]
when = 1979-05-27T07:32:00Z
at = 07:32:00
)");
  EXPECT_EQ(doc.dump(), R"({"top":1,"tool":{"zeta":{"lint":{"x":1},"b":2,"a":{"c":3}},)"
                        R"("alpha":{"inline":{"z":1,"a":2}},"runs":[{"when":"1979-05-27T07:32:00Z","at":"07:32:00"}]}})");
}

// One code point of each block toml++'s white-space test has no answer for
// (U+00E9, U+2D00, U+3001, U+FEFD), a Hebrew presentation form (U+FB2A), an
// Arabic one (U+FDFA) and two private-use code points (U+F0000, U+F0001).
const std::string E_ACUTE = "\xC3\xA9";
const std::string GEORGIAN = "\xE2\xB4\x80";
const std::string IDEOGRAPHIC_COMMA = "\xE3\x80\x81";
const std::string ARABIC_FEFD = "\xEF\xBB\xBD";
const std::string HEBREW = "\xEF\xAC\xAA";
const std::string ARABIC = "\xEF\xB7\xBA";
const std::string PRIVATE_0 = "\xF3\xB0\x80\x80";
const std::string PRIVATE_1 = "\xF3\xB0\x80\x81";

TEST(ParseToml, CodePointsTheWhiteSpaceTestCannotAnswerStayInStringsAndComments) {
  // The two private-use code points are left out here, since they have a case of their own.
  const std::string all = E_ACUTE + GEORGIAN + IDEOGRAPHIC_COMMA + ARABIC_FEFD + HEBREW + ARABIC;
  struct Case {
    const char* name;
    std::string text;
    Json value;  // the document's "a"
  };
  // In the case with line-ending backslashes, the newline and the two spaces after the first one
  // are dropped, but the trimming has to stop at U+00E9. The second drops only its newline and
  // stops at U+FEFD. If either code point counted as white space, it would vanish from the value.
  const Case cases[] = {
      {"basic string", "a = \"" + all + "\"\n", all},
      {"literal string", "a = '" + all + "'\n", all},
      {"multi-line strings", "a = [\"\"\"\n" + all + "\"\"\", '''\n" + all + "''']\n", Json::array({all, all})},
      {"after a line-ending backslash", "a = \"\"\"x \\\n  " + E_ACUTE + "y\\\n" + ARABIC_FEFD + "\"\"\"\n",
       "x " + E_ACUTE + "y" + ARABIC_FEFD},
      {"comments", "# " + all + "\na = 1 # " + all + "\n", 1},
      {"quoted keys", "a.\"" + all + "\" = 1\n", Json{{all, 1}}},
      {"table header", "[a.'" + all + "']\nb = 2\n", Json{{all, Json{{"b", 2}}}}},
      // Private-use code points of the text are no stand-ins, written out or
      // as escapes.
      {"private use beside them", "a = \"\\U000F0000" + PRIVATE_1 + E_ACUTE + "\"\n", PRIVATE_0 + PRIVATE_1 + E_ACUTE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_toml(c.text).at("a"), c.value);
  }
}

TEST(ParseToml, TextsThatWouldBreakTheParserAreNoDocuments) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Texts that hold a NUL are built with an explicit length, since the std::string would otherwise
  // end before it: "[tool.x]" has 8 bytes, and the NUL makes 9.
  const Case cases[] = {
      {"U+FEFD, U, NUL", std::string("\xEF\xBB\xBDU\0", 5)},
      {"U+FEFD before a value", "a =" + ARABIC_FEFD + " 1\n"},
      {"after a value", "a = 1" + E_ACUTE + "\n"},
      {"as a bare key", GEORGIAN + " = 1\n"},
      {"after a table header", "[a]" + IDEOGRAPHIC_COMMA + "\n"},
      {"in an array", "a = [1," + ARABIC_FEFD + " 2]\n"},
      {"backslash in a table header, then NUL", std::string("[\\tool.x]\0", 10)},
      {"NUL after a table header", std::string("[tool.x]\0", 9)},
      {"control character in a table header", "[\x01]\n"},
      {"array closed by a brace", "a = [}\n"},
      {"time of a date-time without digits", "d = 1979-05-27T.7:32:00Z\n"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(parse_toml(c.text), InvalidValueError) << c.name;
  }
  // The error names the document's own code point, not its stand-in.
  try {
    parse_toml("a = 1\n" + HEBREW + " = 2\n");
    ADD_FAILURE() << "a presentation form as a bare key parsed";
  } catch (const InvalidValueError& e) {
    EXPECT_NE(std::string(e.what()).find(HEBREW), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("(line 2, column 1)"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace quenz_brolt::util
