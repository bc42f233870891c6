/*
 * Pins how identifiers are cut into words, how a leading and a closing word are taken as prefix
 * and suffix, and how those words are tallied over a list of names. The tests build on one another
 * in that order: splitting, picking under length limits, counting, then the JSON summary.
 * Summaries are compared as compact text, so the order of keys is part of what is expected.
 */
#include "util/naming.hpp"

#include "util/json_text.hpp"
#include "util/pytext.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quenz_brolt::util {
namespace {

// Arabic-Indic digit three: one code point, two bytes.
const std::string AR3 = "\xD9\xA3";

// One space between words makes the borders visible in the expected text; a name without words
// gives the empty string.
std::string words_of(std::string_view name) { return join(split_pascal_case(name), " "); }

TEST(SplitPascalCase, WordsOfNames) {
  const struct {
    std::string name;
    std::string words;
  } cases[] = {
      {"UserService", "User Service"},
      {"IUserRepository", "I User Repository"},
      {"HTTPClient", "HTTP Client"},
      {"XMLParser", "XML Parser"},
      {"userAccountDTO", "user Account DTO"},
      {"getHTTPResponse2", "get HTTP Response 2"},
      {"Base64Encoder", "Base 64 Encoder"},
      {"3DModel", "3 D Model"},
      {"ABc", "A Bc"},
      {"user_service", "user service"},
      // Capitals directly before an underscore make no word.
      {"HTTP_Client", "Client"},
      {"HTTP_CLIENT", "CLIENT"},
      {"MAX_VALUE", "VALUE"},
      {"DTO-Mapper", "DTO Mapper"},
      {"", ""},
      // Digits are Unicode digits; letters are ASCII letters only, and
      // capitals before a non-ASCII letter make no word.
      {"Vector" + AR3 + AR3, "Vector " + AR3 + AR3},
      {"ABC" + AR3, "ABC " + AR3},
      {"\xC3\x89" "coleService", "cole Service"},
      {"HTTP\xC3\xA9", ""},
      // A combining mark and a connector other than "_" count as neither
      // letter nor digit nor underscore.
      {"HTTP\xCC\x81", "HTTP"},
      {"HTTP\xEF\xBC\xBF", "HTTP"},
  };
  for (const auto& c : cases) EXPECT_EQ(words_of(c.name), c.words) << c.name;
}

// The fourth value caps the length of a prefix, with nullopt for no cap; the last two cap the
// entries kept in the suffix and prefix count mappings.
constexpr NameWordLimits OPEN_PREFIX{2, 3, 20, std::nullopt, 30, 20};
constexpr NameWordLimits CAPPED_PREFIX{2, 3, 20, 20, 20, 10};

TEST(NameWords, SuffixAndPrefixUnderBothPrefixLimits) {
  // These lengths sit around the limit of 20: word20 is one X and 19 a's and still passes, word21
  // is the first to fail. word25 shows that an uncapped prefix goes on well past it.
  const std::string word20 = "X" + std::string(19, 'a'), word21 = "X" + std::string(20, 'a');
  const std::string word25 = "X" + std::string(24, 'a');
  std::string digits20;
  // Twenty digits make 20 code points but 40 bytes, so a limit applied to bytes would turn this
  // suffix down.
  for (int i = 0; i < 20; ++i) digits20 += AR3;
  const struct {
    std::string name;
    std::optional<std::string> suffix;
    std::optional<std::string> open_prefix;
    std::optional<std::string> capped_prefix;
  } table[] = {
      {"UserService", "Service", "User", "User"},
      {"Service", {}, {}, {}},
      {"ABC", {}, {}, {}},
      {"DbContext", "Context", {}, {}},
      {"UserDb", {}, "User", "User"},
      {"UserId", {}, "User", "User"},
      {"Vector3", {}, "Vector", "Vector"},
      {"IUserRepository", "Repository", "I", "I"},
      {"aValue", "Value", {}, {}},
      {"iPhoneCase", "Case", {}, {}},
      {"3DModel", "Model", {}, {}},
      {"XyService", "Service", {}, {}},
      {"AbstractFactory", "Factory", "Abstract", "Abstract"},
      {"User" + word20, word20, "User", "User"},
      {"User" + word21, {}, "User", "User"},
      {word20 + "Service", "Service", word20, word20},
      {word21 + "Service", "Service", word21, {}},
      {word25 + "Service", "Service", word25, {}},
      // Lengths count code points, not bytes.
      {"Vector" + AR3 + AR3 + AR3, AR3 + AR3 + AR3, "Vector", "Vector"},
      {"Vector" + digits20, digits20, "Vector", "Vector"},
      {AR3 + "Model", "Model", {}, {}},
  };
  for (const auto& c : table) {
    // Both limit sets share one suffix column because the prefix cap must not touch suffixes. The
    // prefix columns differ just where the first word is too long: word21 + "Service" gives word21
    // without a cap and nothing with one.
    EXPECT_EQ(name_suffix(c.name, OPEN_PREFIX), c.suffix) << c.name;
    EXPECT_EQ(name_suffix(c.name, CAPPED_PREFIX), c.suffix) << c.name;
    EXPECT_EQ(name_prefix(c.name, OPEN_PREFIX), c.open_prefix) << c.name;
    EXPECT_EQ(name_prefix(c.name, CAPPED_PREFIX), c.capped_prefix) << c.name;
  }
}

TEST(FrequencyTable, MostCommonIsStableOverFirstCountedOrder) {
  FrequencyTable table;
  for (const char* key : {"b", "a", "c", "a", "b", "d", "c"}) table.add(key);
  // Lifts d from 1 to 4 and so to the front. The keys b, a and c tie at 2 and stay in the order in
  // which they were first added.
  table.add("d", 3);
  EXPECT_EQ(to_json_compact(most_common_json(table)), R"({"d": 4, "b": 2, "a": 2, "c": 2})");
  EXPECT_EQ(to_json_compact(most_common_json(table, 2)), R"({"d": 4, "b": 2})");
  // The entries themselves stay in first-counted order and are not ranked: b leads with 2 although
  // d has 4.
  EXPECT_EQ(table.entries().front(), (FrequencyTable::Entry{"b", 2}));
  EXPECT_EQ(table.size(), 4u);
}

TEST(NameWordPatterns, CountsSuffixesAndPrefixes) {
  const std::vector<std::string> names = {"UserService", "OrderService", "UserRepository"};
  // Repository and Order occur once, so they appear in the counts but not in the pattern lists,
  // which here hold the words seen twice.
  EXPECT_EQ(to_json_compact(name_word_patterns(names, OPEN_PREFIX)),
            R"({"suffixes": ["Service"], "prefixes": ["User"], "suffix_counts": {"Service": 2, "Repository": 1}, "prefix_counts": {"User": 2, "Order": 1}, "total_analyzed": 3})");
}

TEST(NameWordPatterns, ShortNamesAreNotAnalysedAndTiesKeepFirstCounted) {
  // Id, T and the empty name are skipped; Foo and ABC are analysed without a word.
  const std::vector<std::string> names = {"Id", "T", "", "Foo", "ABC", "UserMapper", "OrderDto", "CartMapper",
                                          "UserDto", "OrderDTO"};
  // Ten names less the three skipped ones give 7. Dto and DTO are tallied apart because case
  // matters, which leaves DTO at 1 and out of the suffix list.
  EXPECT_EQ(to_json_compact(name_word_patterns(names, OPEN_PREFIX)),
            R"({"suffixes": ["Mapper", "Dto"], "prefixes": ["User", "Order"], "suffix_counts": {"Mapper": 2, "Dto": 2, "DTO": 1}, "prefix_counts": {"User": 2, "Order": 2, "Cart": 1}, "total_analyzed": 7})");
}

TEST(NameWordPatterns, CountMappingsFollowTheirSizesAndPatternListsDoNot) {
  const NameWordLimits small{2, 3, 20, std::nullopt, 2, 1};
  // Xxx, Yyy and Zzz each end two names, and Aaa, Bbb and Ccc each start two; Ddd and Www occur
  // once. The mappings are cut to two suffixes and one prefix, while both lists keep their three
  // words.
  const std::vector<std::string> names = {"AaaXxx", "AaaYyy", "BbbZzz", "BbbXxx", "CccYyy", "CccZzz", "DddWww"};
  EXPECT_EQ(to_json_compact(name_word_patterns(names, small)),
            R"({"suffixes": ["Xxx", "Yyy", "Zzz"], "prefixes": ["Aaa", "Bbb", "Ccc"], "suffix_counts": {"Xxx": 2, "Yyy": 2}, "prefix_counts": {"Aaa": 2}, "total_analyzed": 7})");
  // An empty input still yields every key, with empty containers and a zero total.
  EXPECT_EQ(to_json_compact(name_word_patterns({}, small)),
            R"({"suffixes": [], "prefixes": [], "suffix_counts": {}, "prefix_counts": {}, "total_analyzed": 0})");
}

}  // namespace
}  // namespace quenz_brolt::util
