/*
 * Pins the tool descriptions: the table with its names and constants, the lookup by name, the full
 * text shown for a tool, and the annotations built from its two optional fields. The golden texts
 * cover the combinations of constraint and params, and a separate test states which table entries
 * carry which field. Locally built descriptions cover empty texts, and unknown names are checked
 * for both lookups, one of which gives null and the other a fallback text.
 */
#include "descriptions/tool_blurbs.hpp"

#include "util/json_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <string>
#include <type_traits>

namespace quenz_brolt::descriptions {
namespace {

static_assert(!std::is_copy_assignable_v<ToolDescription>, "stored descriptions cannot be changed");

// The shortest shape: with neither constraint nor params, the Returns line follows the description
// directly.
constexpr const char* LIST_WORKFLOWS_FULL = R"~(List all available workflows with stage counts -- call first to discover capabilities.
Returns: {name, stage_count, description}[]
Ex: quenz_brolt_list_workflows())~";

// The longest shape, which fixes the line order: description, constraint, params, Returns, Ex.
constexpr const char* GET_STAGE_FULL = R"~(Inspect a workflow stage's prompt, validation, and execution flow before running it.
Use to plan before execute_stage, not as a dry-run substitute.
skill (workflow name), stage (number or 'current').
Returns: {context, prompt, execution_flow, guardrails, next}
Ex: quenz_brolt_get_stage(skill="specify", stage=1))~";

// The line feed inside the example splits the "Ex: " line in two.
constexpr const char* WRITE_REPORT_FULL = R"~(Write a Markdown report to reports/ and track it in workflow state.
filename (.md required), content; append=True to extend an existing report.
Returns: Written file path
Ex: quenz_brolt_write_report(filename="tech-spec.md", content="# Tech Spec
..."))~";

// Constraint without params; the text after this one is the reverse, params without a constraint.
// Both optional lines use the same place and have no label, so only the wording tells them apart.
constexpr const char* SEARCH_LIB_FULL = R"~(Search Artifactory for a library using pre-configured settings -- shorter form of check_artifactory.
Requires Artifactory pre-configured in memory/config.json.
Returns: found/not_found/skipped status
Ex: quenz_brolt_search_lib(library="requests"))~";

constexpr const char* CHECK_ARTIFACTORY_FULL = R"~(Check if a library is available in a corporate Artifactory instance before adding it as a dependency.
url (Artifactory base URL), library name.
Returns: found/not_found/error/skipped status
Ex: quenz_brolt_check_artifactory(url="https://artifactory.example.com/artifactory/", library="requests"))~";

TEST(ToolBlurbs, TableHoldsTheTwentyEightToolsInOrderWithTheirConstants) {
  struct Expected {
    const char* name;
    const ToolDescription* constant;
  };
  // The position of a row counts here and in the next test, which names entries by their number.
  // Inserting a tool in the middle means changing both.
  const Expected expected[] = {
      {"quenz_brolt_list_workflows", &LIST_WORKFLOWS},
      {"quenz_brolt_get_stage", &GET_STAGE},
      {"quenz_brolt_execute_stage", &EXECUTE_STAGE},
      {"quenz_brolt_update_stage", &UPDATE_STAGE},
      {"quenz_brolt_write_data", &WRITE_DATA},
      {"quenz_brolt_write_report", &WRITE_REPORT},
      {"quenz_brolt_get_context", &GET_CONTEXT},
      {"quenz_brolt_update_preferences", &UPDATE_PREFERENCES},
      {"quenz_brolt_wikiforge_update_state", &WIKIFORGE_UPDATE_STATE},
      {"quenz_brolt_list_files", &LIST_FILES},
      {"quenz_brolt_file_stats", &FILE_STATS},
      {"quenz_brolt_enumerate_project", &ENUMERATE_PROJECT},
      {"quenz_brolt_verify_report", &VERIFY_REPORT},
      {"quenz_brolt_init", &INIT},
      {"quenz_brolt_check", &CHECK},
      {"quenz_brolt_create_feature", &CREATE_FEATURE},
      {"quenz_brolt_category_scan", &CATEGORY_SCAN},
      {"quenz_brolt_vektan_scan", &VEKTAN_SCAN},
      {"quenz_brolt_category_patterns", &CATEGORY_PATTERNS},
      {"quenz_brolt_deep_dive_scan", &DEEP_DIVE_SCAN},
      {"quenz_brolt_config_scan", &CONFIG_SCAN},
      {"quenz_brolt_test_scan", &TEST_SCAN},
      {"quenz_brolt_quality_scan", &QUALITY_SCAN},
      {"quenz_brolt_check_artifactory", &CHECK_ARTIFACTORY},
      {"quenz_brolt_search_lib", &SEARCH_LIB},
      {"quenz_brolt_show_fragment", &SHOW_FRAGMENT},
      {"quenz_brolt_setup_plan", &SETUP_PLAN},
      {"quenz_brolt_update_agent_context", &UPDATE_AGENT_CONTEXT},
  };
  auto table = TOOL_BLURBS();
  // Has to hold before the loop, which uses the table's size to index expected.
  ASSERT_EQ(table.size(), std::size(expected));
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, expected[i].name) << i;
    // Identity is checked through the address, so the table and get_tool_description must both
    // lead to the named constant and not to an equal copy.
    EXPECT_EQ(&table[i].description, expected[i].constant) << expected[i].name;
    EXPECT_EQ(get_tool_description(expected[i].name), expected[i].constant) << expected[i].name;
  }
}

// Entries 1, 11, 13, 14 and 15 have neither a constraint nor params, 2 to 4
// both, 25 a constraint only, every other one params only.
TEST(ToolBlurbs, OptionalFieldsPerEntry) {
  auto table = TOOL_BLURBS();
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Numbers count from 1 as in the comment above, so index 24 is entry 25,
    // quenz_brolt_search_lib.
    const std::size_t number = i + 1;
    // The range 11 to 15 without 12 leaves 11, 13, 14 and 15. Entry 12 then falls through to
    // params only, because neither and constraint are both false for it.
    const bool neither = number == 1 || (number >= 11 && number <= 15 && number != 12);
    const bool constraint = (number >= 2 && number <= 4) || number == 25;
    const bool params = !neither && number != 25;
    EXPECT_EQ(table[i].description.constraint.has_value(), constraint) << table[i].name;
    EXPECT_EQ(table[i].description.params.has_value(), params) << table[i].name;
  }
}

TEST(ToolBlurbs, FullTextGolden) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"quenz_brolt_list_workflows", LIST_WORKFLOWS_FULL}, {"quenz_brolt_get_stage", GET_STAGE_FULL},
      {"quenz_brolt_write_report", WRITE_REPORT_FULL},     {"quenz_brolt_search_lib", SEARCH_LIB_FULL},
      {"quenz_brolt_check_artifactory", CHECK_ARTIFACTORY_FULL},
  };
  for (const auto& c : cases) {
    // Guards the call through the pointer on the next line; a missing name ends the test here.
    ASSERT_NE(get_tool_description(c.name), nullptr) << c.name;
    EXPECT_EQ(get_tool_description(c.name)->full(), c.text) << c.name;
    EXPECT_EQ(get_full_description(c.name), c.text) << c.name;
  }
  const std::string report = WRITE_REPORT.full();
  // Four line feeds mean five lines: description, params, Returns and the two halves of the
  // example. Had the example held a backslash and an n instead of a real line feed, the count
  // would be 3.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 4);
}

TEST(ToolBlurbs, AnnotationsHoldConstraintThenParams) {
  // The cases cover both fields, one of them alone, and none, which gives an empty object and not
  // nulls. The comparison is on text, so constraint has to be written before params.
  const struct {
    const ToolDescription* tool;
    const char* json;
  } cases[] = {
      {&LIST_WORKFLOWS, "{}"},
      {&GET_STAGE,
       R"({"constraint": "Use to plan before execute_stage, not as a dry-run substitute.", )"
       R"("params": "skill (workflow name), stage (number or 'current')."})"},
      {&SEARCH_LIB, R"({"constraint": "Requires Artifactory pre-configured in memory/config.json."})"},
      {&WRITE_DATA, R"({"params": "filename (e.g. 'patterns.json'), content as JSON string; optional stage."})"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::to_json_compact(c.tool->annotations()), c.json);
}

TEST(ToolBlurbs, EmptyOptionalTextsCountAsAbsent) {
  const ToolDescription empty{.description = "D", .returns = "R", .example = "E", .constraint = "", .params = ""};
  const ToolDescription bare{.description = "D", .returns = "R", .example = "E"};
  // Mixes a real constraint with an empty params text, which shows that each field is judged on
  // its own: the "C" line stays and no blank line appears for params.
  const ToolDescription constrained{.description = "D", .returns = "R", .example = "E", .constraint = "C", .params = ""};
  EXPECT_EQ(empty.full(), "D\nReturns: R\nEx: E");
  EXPECT_EQ(bare.full(), "D\nReturns: R\nEx: E");
  EXPECT_EQ(constrained.full(), "D\nC\nReturns: R\nEx: E");
  EXPECT_EQ(util::to_json_compact(empty.annotations()), "{}");
  EXPECT_EQ(util::to_json_compact(constrained.annotations()), R"({"constraint": "C"})");
}

TEST(ToolBlurbs, UnknownNamesFallBackToExecute) {
  // Wrong letter case, a name without its prefix, and the prefix alone are all unknown; nothing is
  // completed or folded to lower case.
  for (const char* name : {"QUENZ_BROLT_INIT", "Quenz_brolt_init", "init", "list_workflows", "quenz_brolt_", ""}) {
    EXPECT_EQ(get_tool_description(name), nullptr) << '"' << name << '"';
    // The fallback repeats the name as given, so the empty name yields "Execute " with its
    // trailing space.
    EXPECT_EQ(get_full_description(name), "Execute " + std::string(name));
  }
}

}  // namespace
}  // namespace quenz_brolt::descriptions
