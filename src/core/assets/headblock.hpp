// Front matter of prompt fragments: the block between two "---" lines is
// loaded as YAML and each known section is normalised to one fixed shape;
// role, preamble and instructions come from the front matter or, failing
// that, from the Markdown body.
#pragma once

#include "util/yaml.hpp"

// The record holds JSON values by value, so it needs the full type.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenz_brolt::core::assets {

using Json = nlohmann::ordered_json;

// Largest front matter, in code points, that is loaded.
inline constexpr std::size_t MAX_HEADBLOCK_SIZE = 1'000'000;
// Largest written-out size, in bytes, of a loaded front matter.
inline constexpr std::size_t MAX_HEADBLOCK_EXPANSION = 10'000'000;

struct ParsedHeadblock {
  ParsedHeadblock(std::string raw_, Json data_) : raw(std::move(raw_)), data(std::move(data_)) {}

  std::string raw;
  Json data;
  std::optional<std::string> title;
  std::optional<std::int64_t> stage;
  std::optional<std::string> stage_id;
  std::optional<std::string> workflow;
  Json context = Json::object();
  Json pre_validation = Json::array();
  Json execution_flow = Json::array();
  Json guardrails = Json::object();
  Json post_validation = Json::array();
  Json output = Json::object();
  Json next_stage = Json::object();
  std::optional<std::string> role;
  std::optional<std::string> preamble;
  std::optional<std::string> instructions;
  std::string content;
  Json tier = Json::object();
  Json swarm = Json::object();
  Json requires_ = Json::array();

  // Every field in declaration order; the optional ones only when set.
  Json to_dict() const;
};

// Never fails on a missing, oversized or unreadable front matter (those give
// empty sections); throws util::TypeError when `context.static` is present
// and not a mapping.
ParsedHeadblock parse_headblock(std::string_view content);

// Whether the text opens with a well-formed block, whatever is inside it.
bool has_headblock(std::string_view content);

// The text after a well-formed block; the whole text when there is none.
std::string_view headblock_body(std::string_view content);

// A front-matter text loaded as the parser loads it, through the size gate,
// the safe YAML reader and the expansion gate.
struct FrontMatterLoad {
  enum class Outcome { Loaded, TooLarge, Unreadable, TooExpanded };
  Outcome outcome = Outcome::Loaded;
  // Why the text was refused, for messages; empty when loaded.
  std::string error;
  // The mapping when one was loaded; empty for anything else.
  Json data = Json::object();
  // Keys written twice in one mapping, at any depth, in document order.
  std::vector<util::YamlDuplicate> duplicates;
};
// Line numbers in `error` and `duplicates` count from `first_line` (1: the
// first line of the front matter; a caller may pass the file line it is on).
FrontMatterLoad load_front_matter(std::string_view front_matter, std::size_t first_line = 1);

// Section normalisers: each reads its own key of the front-matter mapping
// and answers a new container, empty when the section is missing or malformed.
Json extract_context(const Json& data);
Json extract_pre_validation(const Json& data);
Json extract_post_validation(const Json& data);
Json extract_output(const Json& data);
Json extract_next_stage(const Json& data);
Json extract_execution_flow(const Json& data);
Json extract_guardrails(const Json& data);
Json extract_tier(const Json& data);
Json extract_swarm(const Json& data);
Json extract_requires(const Json& data);

struct Split {
  std::string_view front_matter;
  std::string_view body;
};
// The block splitter: linear, no regular expressions.
std::optional<Split> parse_headblock_block(std::string_view content);

namespace detail {

// The five kind tests; a boolean passes Integer.
enum class Kind { Mapping, List, Text, Boolean, Integer };
bool passes(const Json& value, Kind kind);

// Readers over a mapping; both throw util::TypeError when `data` is not one.
std::optional<std::string> get_str(const Json& data, std::string_view key);
// An integer that is not a boolean, or digit text converted; else nothing.
std::optional<std::int64_t> get_int(const Json& data, std::string_view key);

// Copies each field of `source` whose value passes its kind into `target`.
void extract_typed_fields(const Json& source, Json& target,
                          std::initializer_list<std::pair<std::string_view, Kind>> fields);
// The entries of a list that pass the kind; empty when `items` is no list.
Json filter_list_by_type(const Json& items, Kind kind);

struct PromptStructure {
  std::optional<std::string> role;
  std::optional<std::string> preamble;
  std::optional<std::string> instructions;
};
// Role, preamble and instructions guessed from a Markdown body.
PromptStructure extract_prompt_structure(std::string_view content);

// The guesses' matchers. Each answers the leftmost match's part as a Unicode
// pattern would (white space with Unicode properties, letters with case
// ignored); a sequence that is not UTF-8 matches nothing, so no match runs
// across one, and a section may end before it. Each takes time linear in the
// text, and no length of text is too long.
//
// A line opening with "You are ", then "a " or "an " when what follows still
// matches, then a run without a full stop up to one: that run.
std::optional<std::string_view> match_role(std::string_view text);
// "#" or "##", white space, a heading word, white space up to its last line
// break, then the text up to the first "\n##" or the end: that text. Preamble
// words: Purpose, Overview, About; instruction words: Instructions, Steps,
// Tasks, What to Do.
std::optional<std::string_view> match_preamble_section(std::string_view text);
std::optional<std::string_view> match_instructions_section(std::string_view text);

// Whether a code point matches a lower-case ASCII letter with case ignored:
// either case, and U+212A KELVIN SIGN for k, U+017F LONG S for s.
bool matches_letter(char32_t cp, char letter);

}  // namespace detail

}  // namespace quenz_brolt::core::assets
