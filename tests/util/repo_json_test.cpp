/*
 * Checks two strict JSON readers that refuse the same malformed texts but differ on numbers.
 * parse_repo_json accepts a number that loses digits, while parse_rewritable_json throws, because
 * writing the document back would alter the file.
 */
#include "util/repo_json.hpp"

#include "util/errors.hpp"
#include "util/json_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quenz_brolt::util {
namespace {

TEST(RepoJson, StrictAndWithoutByteOrderMark) {
  // A float beyond the double range is refused as a parse error already.
  for (const char* text : {"{\"a\": 1,}", "{// x\n}", "\xEF\xBB\xBF{}", "", "{\"a\": 1} x", "[1e400]"}) {
    EXPECT_THROW(parse_repo_json(text), JsonParseError) << text;
    EXPECT_THROW(parse_rewritable_json(text), JsonParseError) << text;
  }
}

TEST(RewritableJson, NumbersThatSurviveTheWriter) {
  // Each is written back as the same number, whatever its spelling.
  for (const char* text : {"[0, -7, 18446744073709551615, -9223372036854775808]", "[0.1, 1.5e3, 1E5, 2.50, -0.0]",
                           "[1e-05, 1e+16, 3.141592653589793, 123456789.0e-3, 0e10]"}) {
    SCOPED_TRACE(text);
    const Json doc = parse_rewritable_json(text);
    // Writing and reading again has to give an equal document; the spelling may change, as 1.5e3
    // may.
    EXPECT_EQ(parse_json(to_json(doc)), doc);
  }
}

TEST(RewritableJson, NumbersTheWriterWouldChange) {
  struct Case {
    const char* text;
    const char* shown;
  };
  // The integers lie one past either end of the 64-bit ranges or far beyond, pi has more digits
  // than a double holds, and 1e-400 underflows to zero. The message shows at most 40 characters of
  // a number before the dots, as the last entry's 49 digits show.
  const Case cases[] = {
      {R"({"id": 123456789012345678901234567890})", "123456789012345678901234567890"},
      {"[18446744073709551616]", "18446744073709551616"},
      {"[-9223372036854775809]", "-9223372036854775809"},
      {"[3.14159265358979323846]", "3.14159265358979323846"},
      {"[1e-400]", "1e-400"},
      {"[1234567890123456789012345678901234567890123456789]", "1234567890123456789012345678901234567890..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The plain reader takes the same text, so the refusal below is due to the number and not to
    // the syntax.
    EXPECT_NO_THROW(parse_repo_json(c.text));
    try {
      parse_rewritable_json(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const JsonParseError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("the number ") + c.shown + " would change when the file is written back");
    }
  }
}

}  // namespace
}  // namespace quenz_brolt::util
