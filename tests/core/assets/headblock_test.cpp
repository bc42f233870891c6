/*
 * Checks the front-matter parser layer by layer: the splitter that finds the block, the kind tests
 * and typed readers, the section normalisers, the heuristics on the Markdown body, and at last
 * parse_headblock and load_front_matter, which join them. Most tests are tables whose rows pass
 * through yaml() and compact(), so inputs get real YAML typing and results are compared as text,
 * key order included. The body matchers are held against regular expressions with the same
 * meaning, over exhaustive short texts, seeded random ones and very long ones. Tests of the whole
 * parser open a log capture before the call, because the warning, or its absence, is part of the
 * result.
 */
#include "core/assets/headblock.hpp"

#include "core/assets/headblock_fixture.hpp"

#include "util/errors.hpp"
#include "support/support.hpp"
#include "util/json_text.hpp"
#include "util/log.hpp"
#include "util/regex.hpp"
#include "util/utf8.hpp"
#include "util/yaml.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace quenz_brolt::core::assets {
namespace {

using detail::Kind;
using util::log::Level;

// Inputs are written as YAML instead of Json literals so that the loader decides the types, as it
// does for a real fragment: an unquoted yes arrives as a boolean, a quoted '3' as text.
Json yaml(std::string_view text) { return util::load_yaml(text); }
// Keys come out in the order they were inserted, so a comparison of this text also pins the order
// in which a normaliser writes its fields.
std::string compact(const Json& j) { return util::to_json_compact(j); }

// ---- block splitter ---------------------------------------------------------

TEST(HeadblockSplit, Cases) {
  // A row without a split expects the text to have no front matter at all; P{"", ""} expects a
  // block that is found but empty.
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::pair<std::string, std::string>> split;  // front matter, body
  };
  using P = std::pair<std::string, std::string>;
  // The first line after the opening that starts with three hyphens decides. If more than blanks
  // follow the hyphens, the text is refused, even when a proper marker comes later, as in the rows
  // with "--- # end" and "----". The line feed before the closing marker belongs to the marker,
  // but a carriage return before it does not, so "a: 1\r\n---" yields "a: 1\r". In "---\n---" one
  // line feed ends the opening line and also introduces the closing marker.
  const Case cases[] = {
      {"plain block", "---\na: 1\nb: 2\n---\nbody\n", P{"a: 1\nb: 2", "body\n"}},
      {"carriage returns", "---\r\na: 1\r\n---\r\nbody\r\n", P{"a: 1\r", "body\r\n"}},
      {"blanks after the opening marker", "---  \t\na: 1\n---\nbody", P{"a: 1", "body"}},
      {"blanks after the closing marker", "---\na: 1\n--- \t\nbody", P{"a: 1", "body"}},
      {"four hyphens open nothing", "----\na: 1\n---\nbody", std::nullopt},
      {"three hyphens and text open nothing", "--- a\na: 1\n---\nbody", std::nullopt},
      {"closing line with a comment", "---\na: 1\n--- # end\nbody\n---\n", std::nullopt},
      {"closing line with text", "---\na: 1\n---x\nbody", std::nullopt},
      {"no closing marker", "---\na: 1\nbody\n", std::nullopt},
      {"document end marker does not close", "---\na: 1\n...\n", std::nullopt},
      {"empty front matter", "---\n---\nbody", P{"", "body"}},
      {"empty front matter at the end", "---\n---", P{"", ""}},
      {"closing marker ends the text", "---\na: 1\n---", P{"a: 1", ""}},
      {"closing marker then a line feed", "---\na: 1\n---\n", P{"a: 1", ""}},
      {"first line of four hyphens closes and refuses", "---\n----\na: 1\n---\n", std::nullopt},
      {"three hyphens without a line feed", "---", std::nullopt},
      {"leading blank line", "\n---\na: 1\n---\n", std::nullopt},
      {"leading byte-order mark", "\xEF\xBB\xBF---\na: 1\n---\n", std::nullopt},
      {"body keeps its blank lines", "---\na: 1\n---\n\n\nbody", P{"a: 1", "\n\nbody"}},
      {"later hyphen lines stay in the body", "---\na: 1\n---\nx\n---\ny", P{"a: 1", "x\n---\ny"}},
      {"closing marker found inside a longer line", "---\na: 1\n---- b\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_headblock_block(c.content);
    EXPECT_EQ(got.has_value(), c.split.has_value()) << c.name;
    // has_headblock has to agree with the splitter on each row, refusals included, so that a
    // caller may ask first and split later.
    EXPECT_EQ(has_headblock(c.content), c.split.has_value()) << c.name;
    // A mismatch in presence is already reported above; this guard keeps the comparison from
    // dereferencing an empty optional.
    if (got && c.split) {
      EXPECT_EQ(got->front_matter, c.split->first) << c.name;
      EXPECT_EQ(got->body, c.split->second) << c.name;
    }
  }
  // The list is never closed, yet the answer is true: the question is settled by the markers,
  // without loading the YAML between them.
  EXPECT_TRUE(has_headblock("---\na: [unclosed\n---\n"));
}

// ---- kind tests and readers ----------------------------------------------------

TEST(HeadblockKinds, Tests) {
  struct Case {
    Json value;
    bool mapping, list, text, boolean, integer;
  };
  // Booleans pass as integers too, and later tests rely on this, for example where next.stage is
  // true. A whole number written as 2.0 does not pass, nor does the text "3". The largest unsigned
  // 64-bit value passes here although get_int cannot return it.
  const Case cases[] = {
      {Json::object(), true, false, false, false, false},
      {Json::array(), false, true, false, false, false},
      {"", false, false, true, false, false},
      {"3", false, false, true, false, false},
      {true, false, false, false, true, true},
      {false, false, false, false, true, true},
      {0, false, false, false, false, true},
      {1, false, false, false, false, true},
      {std::uint64_t{18446744073709551615u}, false, false, false, false, true},
      {2.0, false, false, false, false, false},
      {nullptr, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    const std::string v = compact(c.value);
    EXPECT_EQ(detail::passes(c.value, Kind::Mapping), c.mapping) << v;
    EXPECT_EQ(detail::passes(c.value, Kind::List), c.list) << v;
    EXPECT_EQ(detail::passes(c.value, Kind::Text), c.text) << v;
    EXPECT_EQ(detail::passes(c.value, Kind::Boolean), c.boolean) << v;
    EXPECT_EQ(detail::passes(c.value, Kind::Integer), c.integer) << v;
  }
}

TEST(HeadblockKinds, GetIntAndGetStr) {
  struct IntCase {
    const char* yaml;
    std::optional<std::int64_t> value;
  };
  // get_int is stricter than Kind::Integer for booleans and more lenient for text. A text counts
  // when it holds nothing but digits, so '03' gives 3, while a sign, a space or a point refuses
  // it; the unquoted -3 is a number already and is taken. Values beyond the signed 64-bit range
  // give nothing instead of wrapping: 18446744073709551615 is 2^64 - 1, above the limit of 2^63 -
  // 1.
  const IntCase ints[] = {
      {"stage: 3", 3},         {"stage: '3'", 3},       {"stage: '03'", 3},     {"stage: 03", 3},
      {"stage: 0x10", 16},     {"stage: -3", -3},       {"stage: true", std::nullopt},
      {"stage: 3.0", std::nullopt},  {"stage: three", std::nullopt},  {"stage: '-3'", std::nullopt},
      {"stage: ' 3'", std::nullopt}, {"stage: '3.5'", std::nullopt},  {"stage: ''", std::nullopt},
      {"stage:", std::nullopt},      {"stage: [3]", std::nullopt},    {"other: 3", std::nullopt},
      {"stage: 18446744073709551615", std::nullopt}, {"stage: '99999999999999999999'", std::nullopt},
  };
  for (const auto& c : ints) EXPECT_EQ(detail::get_int(yaml(c.yaml), "stage"), c.value) << c.yaml;

  struct StrCase {
    const char* yaml;
    std::optional<std::string> value;
  };
  // An empty text is a value and differs from an absent one. Nothing is converted to text: the
  // number 3 and the boolean from yes both count as absent.
  const StrCase strs[] = {
      {"title: Plan", "Plan"}, {"title: ''", ""},          {"title: '3'", "3"},
      {"title: 3", std::nullopt}, {"title: yes", std::nullopt}, {"title:", std::nullopt},
      {"title: [a]", std::nullopt}, {"other: a", std::nullopt},
  };
  for (const auto& c : strs) EXPECT_EQ(detail::get_str(yaml(c.yaml), "title"), c.value) << c.yaml;

  // A missing key gives nullopt, but asking something that is no mapping throws. parse_headblock
  // passes this exception on when the static context has the wrong shape.
  for (const Json& not_mapping : {Json(nullptr), Json("text"), Json::array({1})}) {
    EXPECT_THROW(detail::get_str(not_mapping, "persona"), util::TypeError) << compact(not_mapping);
    EXPECT_THROW(detail::get_int(not_mapping, "stage"), util::TypeError) << compact(not_mapping);
  }
}

TEST(HeadblockKinds, TypedFieldsAndListFilter) {
  Json target = {{"kept", 1}};
  // Fields are written in the order of the list, not of the input, so a precedes b. The entry c
  // holds 5 where text is wanted and d is missing; both are skipped without an error, and what the
  // target held before stays.
  detail::extract_typed_fields(yaml("b: yes\na: x\nc: 5\n"), target,
                               {{"a", Kind::Text}, {"b", Kind::Boolean}, {"c", Kind::Text}, {"d", Kind::Text}});
  EXPECT_EQ(compact(target), R"({"kept": 1, "a": "x", "b": true})");
  EXPECT_EQ(compact(detail::filter_list_by_type(yaml("[a, 1, true, b, ~]"), Kind::Text)), R"(["a", "b"])");
  // The boolean survives the integer filter unchanged, as true and not as 1, because the filter
  // selects by the same kind test and converts nothing.
  EXPECT_EQ(compact(detail::filter_list_by_type(yaml("[a, 1, true, 2.5]"), Kind::Integer)), R"([1, true])");
  EXPECT_EQ(compact(detail::filter_list_by_type("a", Kind::Text)), "[]");
}

// ---- section normalisers ----------------------------------------------------------

struct SectionCase {
  // The complete front matter, section key included, since an extractor receives the whole mapping
  // and looks its own key up.
  const char* yaml;
  const char* json;
};

// Runs each YAML text through one extractor and compares the compact JSON. The YAML itself labels
// a failure, so rows need no names.
void expect_sections(Json (*extract)(const Json&), std::initializer_list<SectionCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(compact(extract(yaml(c.yaml))), c.json) << c.yaml;
}

TEST(HeadblockSections, MissingOrNullGiveTheEmptyShape) {
  struct Case {
    const char* key;
    Json (*extract)(const Json&);
    const char* empty;
  };
  // Each extractor has one empty shape, a mapping or a list, and gives it for a missing section, a
  // null one and one of the wrong type alike. Code that reads the result can thus iterate or look
  // up without testing for null. The extractor for the next stage reads the key next, not the name
  // next_stage that the record uses.
  const Case cases[] = {
      {"context", extract_context, "{}"},
      {"pre_validation", extract_pre_validation, "[]"},
      {"post_validation", extract_post_validation, "[]"},
      {"execution_flow", extract_execution_flow, "[]"},
      {"guardrails", extract_guardrails, "{}"},
      {"output", extract_output, "{}"},
      {"next", extract_next_stage, "{}"},
      {"tier", extract_tier, "{}"},
      {"swarm", extract_swarm, "{}"},
      {"requires", extract_requires, "[]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact(c.extract(Json::object())), c.empty) << c.key;
    EXPECT_EQ(compact(c.extract(Json{{c.key, nullptr}})), c.empty) << c.key;
    EXPECT_EQ(compact(c.extract(Json{{c.key, 7}})), c.empty) << c.key;
  }
}

// A subsection of the wrong type vanishes together with its key, while a list of the right type
// keeps its key even when filtering empties it: dynamic: [x] becomes [], but computed: text leaves
// nothing. The output order is static, dynamic, computed, whatever the input order.
TEST(HeadblockSections, Context) {
  expect_sections(extract_context,
                  {
                      {"context: {static: [a], dynamic: [{key: k, source: s}, text], computed: text}",
                       R"({"dynamic": [{"key": "k", "source": "s"}]})"},
                      {"context: {computed: [{key: c, expression: e}], static: {persona: p, purpose: q}, dynamic: [x]}",
                       R"({"static": {"persona": "p", "purpose": "q"}, "dynamic": [], "computed": [{"key": "c", "expression": "e"}]})"},
                      {"context: text", "{}"},
                      {"context: {other: 1}", "{}"},
                  });
}

// An entry survives when at least one known field of the right kind is left in it, and the two
// sections know different fields. That is why {severity: high} disappears from pre_validation but
// stays in post_validation, where message is the unknown one. An empty text still counts as a
// field, so {check: 5, message: ''} is reduced to its message and kept.
TEST(HeadblockSections, Validations) {
  expect_sections(extract_pre_validation,
                  {
                      {"pre_validation: [text, {severity: high}, {check: spec_exists}]", R"([{"check": "spec_exists"}])"},
                      {"pre_validation: [{recovery: r, message: m, condition: c, check: k, extra: 1}]",
                       R"([{"check": "k", "condition": "c", "message": "m", "recovery": "r"}])"},
                      {"pre_validation: [{check: 5, message: ''}]", R"([{"message": ""}])"},
                      {"pre_validation: {check: k}", "[]"},
                  });
  expect_sections(extract_post_validation,
                  {
                      {"post_validation: [text, {severity: high}, {check: spec_exists}]",
                       R"([{"severity": "high"}, {"check": "spec_exists"}])"},
                      {"post_validation: [{severity: s, description: d, file: f, check: c, message: m}]",
                       R"([{"check": "c", "file": "f", "description": "d", "severity": "s"}])"},
                  });
}

// Filtering happens inside the lists, so [Read, 5, Edit] keeps two tools. An empty list is kept
// because it is still a list, whereas file_restrictions without a usable list is left out entirely
// instead of appearing as an empty mapping. The quoted 'true' is text and does not set read_only.
TEST(HeadblockSections, Guardrails) {
  expect_sections(extract_guardrails,
                  {
                      {"guardrails: {read_only: true, file_restrictions: {forbidden_paths: [x, 1], allowed_paths: []},"
                       " forbidden_actions: [push], allowed_tools: [Read, 5, Edit]}",
                       R"({"allowed_tools": ["Read", "Edit"], "forbidden_actions": ["push"], "file_restrictions": )"
                       R"({"allowed_paths": [], "forbidden_paths": ["x"]}, "read_only": true})"},
                      {"guardrails: {file_restrictions: {allowed_paths: src}}", "{}"},
                      {"guardrails: {file_restrictions: {}, read_only: 'true'}", "{}"},
                      {"guardrails: {allowed_tools: Read}", "{}"},
                      {"guardrails: {allowed_tools: []}", R"({"allowed_tools": []})"},
                  });
}

TEST(HeadblockSections, OutputNextTierSwarmRequires) {
  expect_sections(extract_output,
                  {
                      {"output: {completion_command: done, state_update: {stages.plan: complete}, "
                       "artifacts_expected: [plan.md, 3]}",
                       R"({"artifacts_expected": ["plan.md"], "state_update": {"stages.plan": "complete"}, )"
                       R"("completion_command": "done"})"},
                      {"output: {artifacts_expected: plan.md, state_update: [a], completion_command: 1}", "{}"},
                  });
  // The stage may be an integer or a text of digits: '4' becomes the number 4, and '-4' is dropped
  // because of its sign. A boolean passes the integer test and is copied as it stands. The
  // stage_id accepts text alone, so an unquoted 4 is lost there.
  expect_sections(extract_next_stage,
                  {
                      {"next: {condition: c, auto_continue: yes, is_terminal: false, command: go, stage_id: '03', "
                       "stage: 3, extra: 1}",
                       R"({"stage": 3, "stage_id": "03", "command": "go", "is_terminal": false, "auto_continue": true, )"
                       R"("condition": "c"})"},
                      {"next: {stage: true}", R"({"stage": true})"},
                      {"next: {stage: '4'}", R"({"stage": 4})"},
                      {"next: {stage: 4.5, stage_id: 4, is_terminal: 1}", "{}"},
                      {"next: {stage: '-4'}", "{}"},
                  });
  expect_sections(extract_tier, {
                                    {"tier: {hint: h, name: n, extra: 1}", R"({"name": "n", "hint": "h"})"},
                                    {"tier: {name: 5}", "{}"},
                                });
  // The concurrency has to be an integer above zero, and unlike next.stage it is not read from
  // text, so '10' is dropped. Booleans count as 1 and 0 in that comparison, which keeps true and
  // drops false.
  expect_sections(extract_swarm,
                  {
                      {"swarm: {max_concurrency: 4, merge_strategy: m, fan_out_by: f, enabled: true}",
                       R"({"enabled": true, "fan_out_by": "f", "merge_strategy": "m", "max_concurrency": 4})"},
                      {"swarm: {max_concurrency: 0}", "{}"},
                      {"swarm: {max_concurrency: -2}", "{}"},
                      {"swarm: {max_concurrency: '10'}", "{}"},
                      {"swarm: {max_concurrency: 2.0}", "{}"},
                      {"swarm: {max_concurrency: true}", R"({"max_concurrency": true})"},
                      {"swarm: {max_concurrency: false}", "{}"},
                      {"swarm: {enabled: 1}", "{}"},
                  });
  // A single text is wrapped into a list of one, even when it is empty; in a list, entries that
  // are no text are dropped.
  expect_sections(extract_requires, {
                                        {"requires: api", R"(["api"])"},
                                        {"requires: [api, 7, models]", R"(["api", "models"])"},
                                        {"requires: {api: 1}", "[]"},
                                        {"requires: ''", R"([""])"},
                                        {"requires: 7", "[]"},
                                    });
}

// A step number is the entry's own, or its position among the entries that are mappings. In the
// first row the bare text is not counted, so the entry that has just a type is the third mapping
// and gets 3, although an earlier entry calls itself 5. The position is used when step is missing
// or holds an instruction text; a step that is null, a fraction or a list is left out instead. The
// tool name is lowercased beyond ASCII too, and its literal is split because the D would otherwise
// extend the hex escape.
TEST(HeadblockSections, ExecutionFlow) {
  expect_sections(
      extract_execution_flow,
      {
          // Bare texts are skipped without counting; a capitalised type falls back.
          {"execution_flow:\n"
           "  - {step: Read the spec, tool: Read}\n"
           "  - a bare text\n"
           "  - {step: 5, type: Merge}\n"
           "  - {type: loop}\n",
           R"([{"step": 1, "instruction": "Read the spec", "type": "action", "name": "use_read"}, )"
           R"({"step": 5, "type": "action"}, {"step": 3, "type": "loop"}])"},
          {"execution_flow: [{step: ~, type: decision}, {type: decision}]",
           R"([{"type": "decision"}, {"step": 2, "type": "decision"}])"},
          {"execution_flow: [{step: '2', blocking: 'yes'}]", R"([{"step": 2, "type": "action"}])"},
          {"execution_flow: [{step: true}, {step: 1.5}, {step: [1]}]",
           R"([{"step": true, "type": "action"}, {"type": "action"}, {"type": "action"}])"},
          // The step-text form reads nothing else of its entry.
          {"execution_flow: [{step: Do it, type: loop, instruction: other, name: n, tool: 5}]",
           R"([{"step": 1, "instruction": "Do it", "type": "action"}])"},
          {"execution_flow: [{step: Edit, tool: \"\xC3\x89" "DIT\"}]",
           R"([{"step": 1, "instruction": "Edit", "type": "action", "name": "use_\u00e9dit"}])"},
          {"execution_flow:\n"
           "  - step: 1\n"
           "    output_variable: ov\n"
           "    blocking: true\n"
           "    prompt: p\n"
           "    id: i\n"
           "    condition: c\n"
           "    instruction: ins\n"
           "    name: nm\n"
           "    type: input_required\n"
           "    extra: x\n",
           R"([{"step": 1, "type": "input_required", "name": "nm", "instruction": "ins", "condition": "c", "id": "i", )"
           R"("prompt": "p", "blocking": true, "output_variable": "ov"}])"},
      });
  // Every one of the nine types is kept as written.
  for (const char* type : {"action", "input_required", "input_loop", "conditional", "fan_out", "merge", "loop",
                           "parallel", "decision"}) {
    // The two inner brace pairs form a mapping with a type, the next one wraps it in a list, so
    // the flow has exactly one entry.
    const Json flow = extract_execution_flow(Json{{"execution_flow", {{{"type", type}}}}});
    EXPECT_EQ(flow.at(0).at("type"), type);
  }
}

// ---- body heuristics -----------------------------------------------------------------

std::string repeat(std::string_view s, std::size_t n) {
  // The count is in pieces, not bytes: 600 copies of a two-byte character are 600 code points in
  // 1200 bytes, which is what the tests of the length limits need.
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(HeadblockBody, Heuristics) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> role, preamble, instructions;
  };
  // Exactly 20 characters, one too few for the paragraph rule, which needs more than 20; the row
  // that adds an exclamation mark reaches 21 and passes.
  const std::string para20 = "Twenty characters ok";  // 20
  const std::string long_para(600, 'x');
  std::string long_steps;
  // 300 lines of 5 characters make 1500, well past the limit of 1000 for instructions.
  for (int i = 0; i < 300; ++i) long_steps += "- do\n";
  // The preamble comes from a Purpose, Overview or About section, else from the first paragraph of
  // more than 20 characters, cut to 500. In the row with the long tasks the heading line takes 9
  // characters, which leaves 491 of the steps. A section that exists but is empty gives an empty
  // preamble, with no fallback to the paragraph. A paragraph ends at two adjacent line feeds, so
  // "\r\n\r\n" does not end one. In the Purpose row followed by Steps, white space after the
  // heading swallows both line feeds, so Steps no longer looks like a section end.
  const Case cases[] = {
      {"role across a line break", "You are a meticulous,\nrequirements analyst. More.", "meticulous,\nrequirements analyst",
       "You are a meticulous,\nrequirements analyst. More.", std::nullopt},
      {"role in any case, an article", "intro\nyou ARE AN expert reviewer.\n", "expert reviewer",
       "intro\nyou ARE AN expert reviewer.\n", std::nullopt},
      {"indented role line", "  You are a reviewer.", std::nullopt, "  You are a reviewer.", std::nullopt},
      {"role needs a full stop", "You are a reviewer", std::nullopt, std::nullopt, std::nullopt},
      {"paragraph of 20 characters", para20 + "\n\nmore", std::nullopt, std::nullopt, std::nullopt},
      {"paragraph of 21 characters", para20 + "!\n\nmore", std::nullopt, para20 + "!", std::nullopt},
      {"paragraph cut to 500", long_para, std::nullopt, std::string(500, 'x'), std::nullopt},
      {"paragraph cut in code points", repeat("\xC3\xA9", 600), std::nullopt, repeat("\xC3\xA9", 500), std::nullopt},
      {"purpose section", "# Title\n\n## Purpose\n\n  Plan the work.  \n\n## Other\nx", std::nullopt, "Plan the work.",
       std::nullopt},
      {"overview at the last two of three hashes", "### Overview\nShort.", std::nullopt, "Short.", std::nullopt},
      {"heading word with more on its line", "## Purpose: plan\nShort text.", std::nullopt, "## Purpose: plan\nShort text.",
       std::nullopt},
      {"empty purpose section at the end", "A first paragraph that is long.\n\n## Purpose\n  \n", std::nullopt, "",
       std::nullopt},
      {"steps right after purpose belong to it", "## Purpose\n\n## Steps\n1. a\n2. b\n\n## Notes\nx", std::nullopt,
       "## Steps\n1. a\n2. b", "1. a\n2. b"},
      {"what to do, case ignored", "## WHAT TO DO\n- x\n- y", std::nullopt, "## WHAT TO DO\n- x\n- y", "- x\n- y"},
      {"instructions cut to 1000", "## Tasks\n" + long_steps, std::nullopt, "## Tasks\n" + long_steps.substr(0, 491),
       long_steps.substr(0, 1000)},
      {"carriage returns leave one paragraph", "Line one is long enough\r\n\r\nsecond", std::nullopt,
       "Line one is long enough\r\n\r\nsecond", std::nullopt},
      {"empty text", "", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = detail::extract_prompt_structure(c.body);
    EXPECT_EQ(got.role, c.role) << c.name;
    EXPECT_EQ(got.preamble, c.preamble) << c.name;
    EXPECT_EQ(got.instructions, c.instructions) << c.name;
  }
}

// ---- body matchers against the patterns they replace ---------------------------------

// Where a match's part lies in the text: offset and size.
using Span = std::optional<std::pair<std::size_t, std::size_t>>;

// The part must be a view into `text`, because the offset is a pointer difference. Comparing
// positions instead of contents also catches a matcher that finds the same words at another place.
Span span_in(std::string_view text, std::optional<std::string_view> part) {
  if (!part) return std::nullopt;
  return std::pair{static_cast<std::size_t>(part->data() - text.data()), part->size()};
}

// The reference for the hand-written matchers: in each pattern, group 1 is the part a matcher has
// to return. The patterns are compiled once per object, so the tests build one object and use it
// for all their texts.
struct BodyPatterns {
  // With MULTILINE the role may start at any line, but not after an indent. The run up to the full
  // stop excludes just the stop itself, so it crosses line breaks.
  util::Regex role{R"(^You are (?:a |an )?([^.]+)\.)", util::Regex::IGNORECASE | util::Regex::MULTILINE};
  // Nothing anchors the heading to a line start, so "### Overview" matches from its second hash.
  // The white space run before the body takes as many line breaks as it can, and the lazy body
  // then ends before the first "\n##" or at the end of the text.
  util::Regex preamble{R"((?:##?\s*(?:Purpose|Overview|About)\s*\n)(.*?)(?=\n##|\z))",
                       util::Regex::IGNORECASE | util::Regex::DOTALL};
  util::Regex instructions{R"((?:##?\s*(?:Instructions|Steps|Tasks|What to Do)\s*\n)(.*?)(?=\n##|\z))",
                           util::Regex::IGNORECASE | util::Regex::DOTALL};

  // Takes the first match in the text, as the matchers do, and gives an empty result when the
  // pattern finds nothing.
  static Span searched(const util::Regex& pattern, std::string_view text) {
    const auto m = pattern.search(text);
    return m ? span_in(text, m->group(1)) : std::nullopt;
  }

  // Asserts that every matcher answers as its pattern on `text`.
  void check(std::string_view text) const {
    // ASSERT instead of EXPECT, because it marks the test as fatally failed. The generating loops
    // look at that mark and stop, so one difference does not produce thousands of reports. The
    // return itself leaves this function alone, not the test.
    ASSERT_EQ(span_in(text, detail::match_role(text)), searched(role, text)) << "role in '" << text << "'";
    ASSERT_EQ(span_in(text, detail::match_preamble_section(text)), searched(preamble, text))
        << "preamble in '" << text << "'";
    ASSERT_EQ(span_in(text, detail::match_instructions_section(text)), searched(instructions, text))
        << "instructions in '" << text << "'";
  }
};

// Every text of up to `most` pieces of the alphabet.
void for_all_texts(const std::vector<std::string>& alphabet, std::size_t most,
                   const std::function<void(const std::string&)>& visit) {
  // One buffer serves the whole recursion: each level appends a piece, goes deeper and restores
  // the length, so no text is copied.
  std::string text;
  const std::function<void(std::size_t)> all = [&](std::size_t left) {
    // The visit comes before the depth test, so shorter texts are covered too, beginning with the
    // empty one. With 10 pieces and a depth of 5 this makes 1 + 10 + 100 + 1,000 + 10,000 +
    // 100,000 = 111,111 visits.
    visit(text);
    // The leading colons are needed: inside quenz_brolt, plain testing names the project's own
    // namespace and not GoogleTest's.
    if (left == 0 || ::testing::Test::HasFatalFailure()) return;
    for (const std::string& piece : alphabet) {
      const std::size_t size = text.size();
      text += piece;
      all(left - 1);
      // Pieces differ in byte length, so the old size is restored instead of one character being
      // popped.
      text.resize(size);
    }
  };
  all(most);
}

// Unicode case folding maps this character to s and the next one to k. A matcher that folds ASCII
// alone would therefore miss a "Tasks" spelled with them, which the patterns accept.
const std::string LONG_S = "\xC5\xBF";      // U+017F
const std::string KELVIN = "\xE2\x84\xAA";  // U+212A
// This character and the line separator are white space without being a line feed, so they may
// stand around a heading word but cannot end its line.
const std::string NBSP = "\xC2\xA0";
const std::string LINE_SEPARATOR = "\xE2\x80\xA8";

// The three alphabets trade breadth for depth. The first has 18 pieces and goes 4 deep, 111,151
// texts; the others have 10 pieces each and go 5 deep, aimed at the role and at the headings.
// Whole words are single pieces, since spelling them letter by letter would need far more depth.
TEST(HeadblockMatchers, AnswerAsThePatternsOnEveryShortText) {
  const BodyPatterns patterns;
  const auto check = [&](const std::string& text) { patterns.check(text); };
  // Characters: case and Unicode variants of the letters, white space, a byte that is no UTF-8.
  for_all_texts({"#", " ", "\n", "a", "A", "b", "o", ".", "K", "s", LONG_S, KELVIN, NBSP, "\xFF", "You are ", "an ",
                 "About", "\n##"},
                4, check);
  // The role: articles, runs, full stops, lines.
  for_all_texts({"You are ", "yOU ARE ", "a ", "an", " ", ".", "\n", "x", "\xFF", "A"}, 5, check);
  // Headings: both words, hashes, white space runs with and without breaks, section ends.
  for_all_texts({"#", "About", "ta" + LONG_S + KELVIN + "S", "What to Do", " ", "\n", NBSP, LINE_SEPARATOR, "\xFF", "x"}, 5,
                check);
}

TEST(HeadblockMatchers, AnswerAsThePatternsOnLongerTexts) {
  const BodyPatterns patterns;
  // Mixes heading words, near misses such as "Abou" and a doubled space in "What  to Do", and
  // characters close to white space: U+180E and U+200B look blank but are not white space in
  // current Unicode. The last line is mostly malformed UTF-8: a byte that never occurs, cut-off
  // sequences, an overlong form, a surrogate and a value above U+10FFFF. U+FFFD at the end is
  // valid and must not be taken for a bad byte.
  const std::vector<std::string> pieces = {
      "#", "##", "###", " ", "  ", "\t", "\n", "\r\n", "\n\n", "\n##", NBSP, LINE_SEPARATOR, "\xE3\x80\x80",
      "\xE1\xA0\x8E", "\xC2\x85", "\xE2\x80\x8B", "Purpose", "OVERVIEW", "about", "Abou", "Instructions", "steps",
      "TASKS", "Ta" + LONG_S + KELVIN + "s", "what to do", "What  to Do", "You are ", "you are", "a ", "an ", "A",
      "x", "word", ".", "\xC3\xA9", "\xFF", "\xC3", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
      "\xEF\xBF\xBD"};
  // The fixed seed makes a run repeatable with the same standard library, so a failing text comes
  // up again.
  std::mt19937 random(20240607);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1), length(1, 40);
  for (int n = 0; n < 30'000 && !HasFatalFailure(); ++n) {
    std::string text;
    // The length is drawn once, before the loop, giving 1 to 40 pieces.
    for (std::size_t i = length(random); i > 0; --i) text += pieces[piece(random)];
    patterns.check(text);
  }
}

// util::Regex gives up after 10,000,000 steps of one attempt and then finds
// nothing; the matchers give up at the same size. Each case's largest size
// takes exactly 10,000,000 steps, or its next size takes 10,000,001, so a
// step counted once too often or once too rarely shows.
// The pattern library gives a search up after 10,000,000 steps of one
// attempt, so the patterns lost a section of about 3.3 million characters;
// the matchers find it at any length.
TEST(HeadblockMatchers, FindSectionsBeyondThePatternsStepLimit) {
  const BodyPatterns patterns;
  struct Case {
    const char* name;
    std::string before, filler;
    std::size_t largest;  // the longest filler the patterns still found
    std::string after;
  };
  // Five fillers are body characters and stop just short of 10,000,000 / 3 = 3,333,333; the run of
  // blanks stops just short of 10,000,000. The sizes count fillers, not bytes, so the two-byte row
  // is about 6.7 MB long. They depend on the patterns as written above: editing a pattern can
  // shift its step count and with it these numbers.
  const Case cases[] = {
      {"blank after the break, to the end", "# About\n ", "x", 3'333'329, ""},
      {"blank before the break, up to a heading", "## Purpose \n", "x", 3'333'330, "\n## next"},
      {"two-byte characters before a bad byte", "# Tasks \n", "\xC3\xA9", 3'333'329, "\xFF" "later"},
      {"last word, tab after the break", "# What to Do\n\t", "x", 3'333'329, "\n##"},
      {"first word", "# Instructions\n", "x", 3'333'330, ""},
      {"white space without a break", "# Steps", " ", 9'999'995, "x\n## Steps\nlater"},
  };
  for (const Case& c : cases) {
    for (const std::size_t n : {c.largest, c.largest + 1}) {
      std::string text = c.before;
      for (std::size_t i = 0; i < n; ++i) text += c.filler;
      text += c.after;
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(n));
      // The comparison is made at the largest size alone. One filler more and the patterns find
      // nothing, while the matchers still have to find the section.
      if (n == c.largest) patterns.check(text);
      // Each row's heading belongs to one of the two matchers, so it is enough that either of them
      // answers. In the blank-run row the first heading has no line break after its blanks, and
      // the second one supplies the match.
      EXPECT_TRUE(detail::match_preamble_section(text) || detail::match_instructions_section(text));
    }
  }
}

TEST(HeadblockMatchers, CharacterTestsAreThePatterns) {
  // Group 1 is white space, groups 2 to 27 the letters a to z with case ignored.
  std::string classes = "(\\s)";
  // One pattern answers 27 questions per character, which spares 27 searches for each code point.
  // No letter is white space, so the order of the alternatives does not hide a match.
  for (char letter = 'a'; letter <= 'z'; ++letter) classes += std::string("|(") + letter + ")";
  const util::Regex pattern(classes, util::Regex::IGNORECASE);
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates have no valid UTF-8 form, so there is no text to match; the other 1,112,064 code
    // points are all tried.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string text = util::utf8::encode(cp);
    const auto m = pattern.fullmatch(text);
    ASSERT_EQ(util::utf8::is_white_space(cp), m && m->group_if(1).has_value()) << "U+" << std::hex << static_cast<std::uint32_t>(cp);
    for (char letter = 'a'; letter <= 'z'; ++letter) {
      // The group number follows the letter: 'a' is group 2 and 'z' is group 27. Letters outside
      // ASCII that fold to one, such as U+212A for k, are compared here as well.
      ASSERT_EQ(detail::matches_letter(cp, letter), m && m->group_if(2 + (letter - 'a')).has_value())
          << "U+" << std::hex << static_cast<std::uint32_t>(cp) << " as " << letter;
    }
  }
}

// Texts where every line or heading almost matches: a matcher that scanned
// the rest of the text from each of them would take minutes.
TEST(HeadblockMatchers, StayLinearOnRepeatedNearMatches) {
  struct Case {
    const char* name;
    std::string line, end;
    std::optional<std::string> role, preamble;
  };
  // The expected values show where the parts end. A bad byte stops the role run, so the full stop
  // behind it is out of reach, and it also ends a section, which is why the third row excludes it.
  // There the first heading matches and its 8 bytes are cut off. In the last row the final heading
  // alone has a line feed after its blanks, and nothing follows, so the section is empty.
  const Case cases[] = {
      {"role lines without a full stop", "You are x\n", "\xFF.", std::nullopt, std::nullopt},
      {"role lines with articles", "You are an \n", "", std::nullopt, std::nullopt},
      {"headings before a bad byte", "# About\n", "\xFF", std::nullopt, repeat("# About\n", 100'000).substr(8)},
      {"headings without a break", "## About \t ", "\n", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    std::string text;
    for (int i = 0; i < 100'000; ++i) text += c.line;
    text += c.end;
    // CPU time of this thread, not wall time, so a busy machine does not fail the test. The limit
    // covers both matchers on about 1 MB; rescanning from each of 100,000 lines would visit some
    // 5,000,000,000 lines.
    const auto started = testing::thread_cpu_time();
    const auto role = detail::match_role(text);
    const auto preamble = detail::match_preamble_section(text);
    EXPECT_LT(testing::thread_cpu_time() - started, std::chrono::milliseconds(200)) << c.name;
    EXPECT_EQ(role, c.role) << c.name;
    EXPECT_EQ(preamble, c.preamble) << c.name;
  }
}

// ---- the parser ------------------------------------------------------------------------

constexpr std::string_view FRAGMENT = testing::PLAN_FRAGMENT;

// Follows one fragment through the whole parser. The data member keeps the values as loaded, and
// the members after it hold the normalised sections, so the two can be compared side by side in
// the expected text.
TEST(ParseHeadblock, FragmentWithEverySection) {
  util::log::Capture capture;
  const ParsedHeadblock parsed = parse_headblock(FRAGMENT);
  EXPECT_TRUE(capture.records().empty());
  // The first 4 characters are the opening marker and its line feed. The search yields a position
  // in the whole fragment, so 4 is subtracted again to get a length.
  const std::string_view front = FRAGMENT.substr(4, FRAGMENT.find("\n---\n", 4) - 4);
  EXPECT_EQ(parsed.raw, front);
  EXPECT_TRUE(parsed.raw.ends_with("preamble: Plan the implementation of the feature."));
  Json dict = parsed.to_dict();
  EXPECT_EQ(dict.begin().key(), "raw");
  // The raw text is checked above, so it is removed to keep the expected JSON short.
  dict.erase("raw");
  // The custom delimiter is needed because the text contains )" after file_exists(spec). Between
  // data and the normalised part, guardrails loses enforcement, the check that has just a severity
  // is dropped, next.stage turns from "4" into 4 and requires becomes a list. The role is the
  // persona, not the "careful planner" of the body, and the content starts without the blank line
  // after the closing marker.
  EXPECT_EQ(util::to_json(dict), R"golden({
  "data": {
    "title": "Implementation Plan",
    "stage": 3,
    "stage_id": "03",
    "workflow": "plan",
    "estimated_tokens": 1800,
    "version": 1.2,
    "context": {
      "static": {
        "persona": "senior software architect",
        "purpose": "Turn the specification into a plan"
      },
      "dynamic": [
        {
          "key": "spec",
          "source": "file",
          "path": "specs/{feature}/spec.md",
          "default": ""
        },
        {
          "key": "stage_state",
          "source": "state",
          "state_key": "stages.plan"
        }
      ],
      "computed": [
        {
          "key": "plan_path",
          "expression": "feature_dir + '/plan.md'"
        }
      ]
    },
    "pre_validation": [
      {
        "check": "spec_exists",
        "condition": "file_exists(spec)",
        "message": "The specification is missing",
        "recovery": "quenz-brolt specify --stage=1"
      },
      {
        "severity": "high"
      }
    ],
    "execution_flow": [
      {
        "step": "Read the specification",
        "tool": "Read"
      },
      {
        "step": 2,
        "type": "input_required",
        "name": "ask_constraints",
        "prompt": "Which constraints apply?",
        "blocking": true,
        "output_variable": "constraints"
      },
      {
        "type": "decision",
        "condition": "constraints == 'none'"
      }
    ],
    "guardrails": {
      "enforcement": "strict",
      "allowed_tools": [
        "Read",
        "Write",
        "quenz-vektan"
      ],
      "forbidden_actions": [
        "git push"
      ],
      "file_restrictions": {
        "allowed_paths": [
          "specs/"
        ],
        "forbidden_paths": [
          "src/"
        ]
      },
      "read_only": false
    },
    "post_validation": [
      {
        "check": "plan_written",
        "file": "plan.md",
        "description": "The plan exists",
        "severity": "error"
      }
    ],
    "output": {
      "artifacts_expected": [
        "plan.md"
      ],
      "state_update": {
        "stages.plan": "complete"
      },
      "completion_command": "quenz-brolt update-stage plan 03 --status=completed"
    },
    "next": {
      "stage": "4",
      "stage_id": "04",
      "command": "quenz-brolt plan --stage=4",
      "is_terminal": false,
      "auto_continue": true
    },
    "tier": {
      "name": "opus",
      "hint": "deep reasoning"
    },
    "swarm": {
      "enabled": true,
      "fan_out_by": "component",
      "merge_strategy": "concat",
      "max_concurrency": 3
    },
    "requires": "specify",
    "preamble": "Plan the implementation of the feature."
  },
  "title": "Implementation Plan",
  "stage": 3,
  "stage_id": "03",
  "workflow": "plan",
  "context": {
    "static": {
      "persona": "senior software architect",
      "purpose": "Turn the specification into a plan"
    },
    "dynamic": [
      {
        "key": "spec",
        "source": "file",
        "path": "specs/{feature}/spec.md",
        "default": ""
      },
      {
        "key": "stage_state",
        "source": "state",
        "state_key": "stages.plan"
      }
    ],
    "computed": [
      {
        "key": "plan_path",
        "expression": "feature_dir + '/plan.md'"
      }
    ]
  },
  "pre_validation": [
    {
      "check": "spec_exists",
      "condition": "file_exists(spec)",
      "message": "The specification is missing",
      "recovery": "quenz-brolt specify --stage=1"
    }
  ],
  "execution_flow": [
    {
      "step": 1,
      "instruction": "Read the specification",
      "type": "action",
      "name": "use_read"
    },
    {
      "step": 2,
      "type": "input_required",
      "name": "ask_constraints",
      "prompt": "Which constraints apply?",
      "blocking": true,
      "output_variable": "constraints"
    },
    {
      "step": 3,
      "type": "decision",
      "condition": "constraints == 'none'"
    }
  ],
  "guardrails": {
    "allowed_tools": [
      "Read",
      "Write",
      "quenz-vektan"
    ],
    "forbidden_actions": [
      "git push"
    ],
    "file_restrictions": {
      "allowed_paths": [
        "specs/"
      ],
      "forbidden_paths": [
        "src/"
      ]
    },
    "read_only": false
  },
  "post_validation": [
    {
      "check": "plan_written",
      "file": "plan.md",
      "description": "The plan exists",
      "severity": "error"
    }
  ],
  "output": {
    "artifacts_expected": [
      "plan.md"
    ],
    "state_update": {
      "stages.plan": "complete"
    },
    "completion_command": "quenz-brolt update-stage plan 03 --status=completed"
  },
  "next_stage": {
    "stage": 4,
    "stage_id": "04",
    "command": "quenz-brolt plan --stage=4",
    "is_terminal": false,
    "auto_continue": true
  },
  "role": "senior software architect",
  "preamble": "Plan the implementation of the feature.",
  "instructions": "1. Read the specification.\n2. Write plan.md.",
  "content": "# Plan\n\nYou are a careful planner.\n\n## Steps\n1. Read the specification.\n2. Write plan.md.\n",
  "tier": {
    "name": "opus",
    "hint": "deep reasoning"
  },
  "swarm": {
    "enabled": true,
    "fan_out_by": "component",
    "merge_strategy": "concat",
    "max_concurrency": 3
  },
  "requires": [
    "specify"
  ]
})golden");
}

TEST(ParseHeadblock, BodyOnlyFragment) {
  const std::string body =
      "\n\nYou are a requirements analyst.\n\n## Overview\nCollect the requirements.\n\n"
      "## Instructions\n1. Ask.\n2. Write.\n";
  // Without a front matter the text is the content as it stands, leading blank lines included. The
  // body still supplies role, preamble and instructions.
  const ParsedHeadblock parsed = parse_headblock(body);
  EXPECT_EQ(compact(parsed.to_dict()),
            R"({"raw": "", "data": {}, "context": {}, "pre_validation": [], "execution_flow": [], "guardrails": {}, )"
            R"("post_validation": [], "output": {}, "next_stage": {}, "role": "requirements analyst", )"
            R"("preamble": "Collect the requirements.", "instructions": "1. Ask.\n2. Write.", )"
            R"("content": "\n\nYou are a requirements analyst.\n\n## Overview\nCollect the requirements.\n\n)"
            R"(## Instructions\n1. Ask.\n2. Write.\n", "tier": {}, "swarm": {}, "requires": []})");
  // Sections appear in the dictionary even when empty, whereas title, role, preamble and the other
  // optional texts are left out when they have no value.
  EXPECT_EQ(compact(parse_headblock("").to_dict()),
            R"({"raw": "", "data": {}, "context": {}, "pre_validation": [], "execution_flow": [], "guardrails": {}, )"
            R"("post_validation": [], "output": {}, "next_stage": {}, "content": "", "tier": {}, "swarm": {}, )"
            R"("requires": []})");
}

TEST(ParseHeadblock, RefusalsAndOddBlocks) {
  struct Case {
    const char* name;
    std::string content;
    std::string raw;
    const char* data;
    std::string body;  // the record's content
    std::optional<std::string> role;
    const char* warning;  // nullptr: nothing logged
  };
  // Three outcomes are told apart. Without a valid block, raw is empty and the whole text is
  // searched as a body, so the role is found. With YAML that cannot be loaded, raw is kept, the
  // content is the whole input, no role is taken from it and one warning is logged. Front matter
  // that loads but is no mapping gives empty data without a warning, and the body is used as
  // usual, its leading white space removed, which lets the indented role line match. Positions in
  // the warnings count from the first front-matter line, not from the marker.
  const Case cases[] = {
      {"two markers only", "---\n---\n\n\nYou are an analyst.\n", "", "{}", "You are an analyst.\n", "analyst",
       nullptr},
      {"list front matter", "---\n- a\n- b\n---\n\n  You are a tester.\n", "- a\n- b", "{}", "You are a tester.\n",
       "tester", nullptr},
      {"scalar front matter", "---\njust text\n---\nYou are a tester.", "just text", "{}", "You are a tester.",
       "tester", nullptr},
      {"unclosed bracket", "---\na: [1, 2\n---\nYou are a tester.\n", "a: [1, 2", "{}",
       "---\na: [1, 2\n---\nYou are a tester.\n", std::nullopt,
       "YAML headblock parse failed: while parsing a flow sequence at line 1, column 4: "
       "did not find expected ',' or ']' at line 2, column 1"},
      {"application tag", "---\nrun: !!python/object/apply:os.system [ls]\n---\nYou are a tester.\n",
       "run: !!python/object/apply:os.system [ls]", "{}",
       "---\nrun: !!python/object/apply:os.system [ls]\n---\nYou are a tester.\n", std::nullopt,
       "YAML headblock parse failed: could not determine a constructor for the tag "
       "'tag:yaml.org,2002:python/object/apply:os.system' at line 1, column 6"},
      {"text after the document end", "---\na: 1\n...\nb: 2\n---\n", "a: 1\n...\nb: 2", "{}",
       "---\na: 1\n...\nb: 2\n---\n", std::nullopt,
       "YAML headblock parse failed: did not find expected <document start> at line 3, column 1"},
      {"closing line with a comment", "---\ntitle: x\n--- # c\nYou are a tester.\n", "", "{}",
       "---\ntitle: x\n--- # c\nYou are a tester.\n", "tester", nullptr},
      {"carriage returns", "---\r\ntitle: T\r\n---\r\n\r\nYou are a tester.\r\n", "title: T\r", R"({"title": "T"})",
       "You are a tester.\r\n", "tester", nullptr},
      {"repeated key takes the later value", "---\ntitle: a\ntitle: b\n---\n", "title: a\ntitle: b",
       R"({"title": "b"})", "", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    // A new capture for each row, opened before the call, so that messages of earlier rows cannot
    // satisfy or spoil the check.
    util::log::Capture capture;
    const ParsedHeadblock parsed = parse_headblock(c.content);
    EXPECT_EQ(parsed.raw, c.raw) << c.name;
    EXPECT_EQ(compact(parsed.data), c.data) << c.name;
    EXPECT_EQ(parsed.content, c.body) << c.name;
    EXPECT_EQ(parsed.role, c.role) << c.name;
    if (c.warning) {
      EXPECT_EQ(capture.messages(Level::Warning), std::vector<std::string>{c.warning}) << c.name;
    } else {
      EXPECT_TRUE(capture.records().empty()) << c.name;
    }
  }
}

TEST(ParseHeadblock, SizeGateCountsCodePoints) {
  const std::string e_acute = "\xC3\xA9";
  const std::string body = "\nYou are a tester.\n";
  // The prefix "k: " takes 3 code points, so the text has exactly MAX_HEADBLOCK_SIZE of them but
  // nearly twice as many bytes. A gate that counted bytes would refuse it.
  const std::string at_limit = "k: " + repeat(e_acute, MAX_HEADBLOCK_SIZE - 3);  // 2 bytes per code point
  {
    util::log::Capture capture;
    const ParsedHeadblock parsed = parse_headblock("---\n" + at_limit + "\n---" + body);
    EXPECT_EQ(parsed.data.at("k").get_ref<const std::string&>().size(), 2 * (MAX_HEADBLOCK_SIZE - 3));
    EXPECT_EQ(parsed.role, "tester");
    EXPECT_TRUE(capture.records().empty());
  }
  {
    util::log::Capture capture;
    // One more code point crosses the limit. The block is then not loaded, the content is the
    // whole input, and unlike the YAML failures this leaves no log record.
    const std::string content = "---\n" + at_limit + e_acute + "\n---" + body;
    const ParsedHeadblock parsed = parse_headblock(content);
    // The shortened raw text holds 100 code points before its suffix: 3 for the prefix and 97
    // accented letters. Cutting by bytes would keep fewer.
    EXPECT_EQ(parsed.raw, "k: " + repeat(e_acute, 97) + "...(truncated)");
    EXPECT_EQ(compact(parsed.data), "{}");
    EXPECT_EQ(parsed.content, content);
    EXPECT_EQ(parsed.role, std::nullopt);
    EXPECT_TRUE(capture.records().empty());
  }
}

TEST(ParseHeadblock, BillionLaughsIsRefusedCheaply) {
  std::string front = "title: laughs\na: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
  // Each key lists nine aliases of the one before it, so the size grows ninefold per level: a has
  // 9 texts, b has 81, and i would have 9^9 = 387,420,489 from a source of a few hundred bytes.
  for (char c = 'b'; c <= 'i'; ++c) {
    front += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 9; ++i) front += std::string(i ? "," : "") + "*" + static_cast<char>(c - 1);
    front += "]\n";
  }
  front.pop_back();
  const std::string content = "---\n" + front + "\n---\nYou are a tester.\n";
  util::log::Capture capture;
  const auto started = testing::thread_cpu_time();
  const ParsedHeadblock parsed = parse_headblock(content);
  // The limit can be met only if the size is found out without writing the expansion out.
  EXPECT_LT(testing::thread_cpu_time() - started, std::chrono::milliseconds(100));
  EXPECT_EQ(capture.messages(Level::Warning),
            std::vector<std::string>{"YAML expansion too large, possible billion-laughs attack"});
  // The front matter is pure ASCII here, so 100 bytes are also 100 code points.
  EXPECT_EQ(parsed.raw, front.substr(0, 100) + "...(truncated)");
  EXPECT_EQ(compact(parsed.data), "{}");
  EXPECT_EQ(parsed.content, content);
  // The title is harmless and comes first, yet it is lost too: a refused block gives no partial
  // data.
  EXPECT_EQ(parsed.title, std::nullopt);
  EXPECT_EQ(parsed.role, std::nullopt);
}

TEST(ParseHeadblock, RolePreambleInstructionsPrecedence) {
  struct Case {
    const char* front;
    const char* body;
    std::optional<std::string> role, preamble, instructions;
  };
  // For the role a non-empty persona comes first, then the role key, then the body. Preamble and
  // instructions likewise prefer a non-empty text from the front matter over the body. An empty
  // text or a value of another type falls through to the next source. "You are a tester." has 17
  // characters, so the first row gets no preamble from the paragraph rule.
  const Case cases[] = {
      {"context: {static: {persona: analyst}}\nrole: reviewer", "You are a tester.", "analyst", std::nullopt,
       std::nullopt},
      {"context: {static: {persona: ''}}\nrole: reviewer", "", "reviewer", std::nullopt, std::nullopt},
      {"context: {static: {persona: 5}}\nrole: reviewer", "", "reviewer", std::nullopt, std::nullopt},
      {"context: {dynamic: []}\nrole: reviewer", "", "reviewer", std::nullopt, std::nullopt},
      {"context: text\nrole: reviewer", "", "reviewer", std::nullopt, std::nullopt},
      {"title: t", "You are a meticulous,\nrequirements analyst.", "meticulous,\nrequirements analyst",
       "You are a meticulous,\nrequirements analyst.", std::nullopt},
      {"role: ''", "Short body.", std::nullopt, std::nullopt, std::nullopt},
      {"preamble: From the front matter.", "## Purpose\nFrom the body.\n\n## Steps\n- a\n- b",
       std::nullopt, "From the front matter.", "- a\n- b"},
      {"preamble: ''\ninstructions: Do it.", "## About\nAbout text.\n\n## Steps\n- a", std::nullopt, "About text.",
       "Do it."},
      {"instructions: 5", "A paragraph longer than twenty characters.", std::nullopt,
       "A paragraph longer than twenty characters.", std::nullopt},
  };
  for (const auto& c : cases) {
    const ParsedHeadblock parsed = parse_headblock(std::string("---\n") + c.front + "\n---\n\n" + c.body);
    EXPECT_EQ(parsed.role, c.role) << c.front;
    EXPECT_EQ(parsed.preamble, c.preamble) << c.front;
    EXPECT_EQ(parsed.instructions, c.instructions) << c.front;
  }
}

// A static context that is present but null, a list or a text makes the whole parse throw, because
// the persona is read from it as from a mapping. A missing static, or a context that is itself no
// mapping, is tolerated and yields no persona.
TEST(ParseHeadblock, StaticContextThatIsNoMappingFails) {
  EXPECT_THROW(parse_headblock("---\ncontext:\n  static:\n---\nbody"), util::TypeError);
  EXPECT_THROW(parse_headblock("---\ncontext: {static: [a]}\n---\nbody"), util::TypeError);
  EXPECT_THROW(parse_headblock("---\ncontext: {static: text}\n---\nbody"), util::TypeError);
  EXPECT_NO_THROW(parse_headblock("---\ncontext: {dynamic: [{key: k}]}\n---\nbody"));
}

TEST(LoadFrontMatter, OutcomesDataDuplicatesAndLines) {
  using Outcome = FrontMatterLoad::Outcome;
  struct Case {
    std::string front;
    // The line number to give the first front-matter line. Reported lines are shifted by it and
    // columns are not: a repeated key on the second line is at 5 + 2 - 1 = 6 when this is 5.
    std::size_t first_line;
    Outcome outcome;
    std::string error;
    std::string data;
    // Names the key with the line and column of its later occurrence, whose value is the one kept
    // in the data.
    std::vector<util::YamlDuplicate> duplicates;
  };
  const Case cases[] = {
      {"a: 1\nb: {c: 1, c: 2}", 1, Outcome::Loaded, "", R"({"a": 1, "b": {"c": 2}})", {{"c", 2, 11}}},
      {"a: 1\nb: {c: 1, c: 2}", 5, Outcome::Loaded, "", R"({"a": 1, "b": {"c": 2}})", {{"c", 6, 11}}},
      // A root that is no mapping loads as empty, its repeated keys still count.
      {"- {k: 1, k: 2}", 1, Outcome::Loaded, "", "{}", {{"k", 1, 10}}},
      {"", 2, Outcome::Loaded, "", "{}", {}},
      {"a: [1", 2, Outcome::Unreadable,
       "while parsing a flow sequence at line 2, column 4: did not find expected ',' or ']' at line 3, column 1", "{}",
       {}},
      {std::string(MAX_HEADBLOCK_SIZE + 1, 'x'), 1, Outcome::TooLarge,
       "front matter of 1000001 characters is over the limit of 1000000", "{}", {}},
  };
  for (const auto& c : cases) {
    const FrontMatterLoad loaded = load_front_matter(c.front, c.first_line);
    // The label is cut because one row is 1,000,001 characters long.
    EXPECT_EQ(loaded.outcome, c.outcome) << c.front.substr(0, 30);
    EXPECT_EQ(loaded.error, c.error) << c.front.substr(0, 30);
    EXPECT_EQ(compact(loaded.data), c.data) << c.front.substr(0, 30);
    EXPECT_EQ(loaded.duplicates, c.duplicates) << c.front.substr(0, 30);
  }
  // The same ninefold nesting as in the parser test, here to check the outcome and error text that
  // load_front_matter returns to its caller.
  std::string laughs = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    laughs += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 9; ++i) laughs += std::string(i ? ", " : "") + "*" + static_cast<char>(c - 1);
    laughs += "]\n";
  }
  const FrontMatterLoad loaded = load_front_matter(laughs);
  EXPECT_EQ(loaded.outcome, Outcome::TooExpanded);
  EXPECT_EQ(loaded.error, "expansion past 10000000 bytes written out, possible billion-laughs attack");
  EXPECT_EQ(compact(loaded.data), "{}");
}

}  // namespace
}  // namespace quenz_brolt::core::assets
