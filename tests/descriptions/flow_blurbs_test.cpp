/*
 * Pins the workflow descriptions: their table, the lookup by id, and the two forms an entry is
 * rendered in, plain text from full() and a dictionary from to_dict(). The table tests tie ids,
 * named constants and lookup results to the same objects, and the grouping tests then reach
 * entries through the lookup. Golden texts fix the exact output for a few entries, while a
 * structural test walks the whole table. The last test builds its own descriptions to show what
 * happens to absent and empty fields.
 */
#include "descriptions/flow_blurbs.hpp"

#include "util/json_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

namespace quenz_brolt::descriptions {
namespace {

static_assert(!std::is_copy_assignable_v<WorkflowDescription>, "stored descriptions cannot be changed");

// In the closing "list))~" the first parenthesis still belongs to the text. No line feed follows
// it, so full() must not end with one.
constexpr const char* PLAN_FULL = R"~(Create technical architecture and implementation plan

CATEGORY: feature-scoped
ORDER: Step 4 in spec-driven workflow
WHY: Breaks down specifications into a structured implementation approach. Identifies technical decisions, dependencies, and risks before coding. Ensures the chosen tech stack aligns with project requirements.
WHEN: After specification is complete (and optionally clarified). Before generating tasks or starting implementation. As part of the full workflow: specify -> plan -> tasks -> implement.
PREREQUISITES: Feature folder with spec.md from specify workflow. RECOMMENDED: Run clarify first if requirements are unclear.
OUTPUTS: plan.md (implementation plan with architecture decisions)
NEXT: tasks (to generate implementation task list))~";

// An entry with no step: the ORDER line is left out altogether, and WHY follows CATEGORY directly.
// The standalone flag shows up as the suffix on the CATEGORY line.
constexpr const char* WIKIFORGE_FULL = R"~(Generate comprehensive AI-powered project documentation wiki

CATEGORY: project-level (STANDALONE)
WHY: Creates detailed, interconnected documentation covering architecture, components, APIs, data flows, and usage patterns. Ideal for onboarding, knowledge sharing, and codebase understanding.
WHEN: Documenting a codebase for new team members. Creating reference documentation for APIs or components. Building a knowledge base from existing code. After analyze-project for comprehensive documentation.
PREREQUISITES: Codebase accessible. Requires quenz-vektan MCP server for codebase indexing. Wiki output directory specified.
OUTPUTS: Multiple markdown files forming a wiki: architecture, API docs, data flows, component breakdowns
NEXT: None - documentation is typically a final artifact)~";

// The ~ delimiter is needed here: the outputs value ends in a parenthesis followed by a quote,
// which would close a plain raw string early. The comparison is on text, so key order, the
// two-space indent and the unquoted number 4 all count.
constexpr const char* PLAN_DICT = R"~({
  "short": "Create technical architecture and implementation plan",
  "category": "feature-scoped",
  "standalone": false,
  "why": "Breaks down specifications into a structured implementation approach. Identifies technical decisions, dependencies, and risks before coding. Ensures the chosen tech stack aligns with project requirements.",
  "when": "After specification is complete (and optionally clarified). Before generating tasks or starting implementation. As part of the full workflow: specify -> plan -> tasks -> implement.",
  "order": 4,
  "prerequisites": "Feature folder with spec.md from specify workflow. RECOMMENDED: Run clarify first if requirements are unclear.",
  "outputs": "plan.md (implementation plan with architecture decisions)",
  "next_workflow": "tasks (to generate implementation task list)"
})~";

// This entry has no step, so the "order" key is missing rather than null.
constexpr const char* SURVEY_DRIVER_DICT = R"~({
  "short": "Legacy codebase analysis and modernization planning",
  "category": "project-level",
  "standalone": true,
  "why": "Provides deep understanding of existing codebase: architecture, patterns, dependencies, security vulnerabilities, and quality metrics. Generates feasibility scores (0-100) for upgrade vs. rewrite decisions. Essential for informed modernization and technical debt assessment.",
  "when": "Analyzing an unfamiliar or legacy codebase. Planning a major modernization or refactoring effort. Assessing technical debt, security, and dependency health. Generating comprehensive project documentation for reverse engineering.",
  "prerequisites": "Project source code accessible. Git repository recommended. Optionally quenz-vektan for enhanced symbol-level analysis.",
  "outputs": "data/*.json (tech stack, security, dependencies), reports/*.md (analysis reports), feasibility scores, migration strategy recommendations.",
  "next_workflow": "constitution or generate-guidelines based on findings"
})~";

// Splits at line feeds and keeps empty lines, which the blank second line of a full text relies
// on. For "S\n\nC" the finds hit positions 1 and 2, giving "S", "" and then "C" from the tail. A
// trailing line feed would add one more empty line, so the line counts checked below would notice
// it.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // The tail after the last line feed is pushed even when empty, so the result holds at least one
  // element, also for empty text.
  lines.push_back(text.substr(start));
  return lines;
}

TEST(FlowBlurbs, TableHoldsTheFifteenIdsInOrderWithTheirConstants) {
  struct Expected {
    const char* id;
    const WorkflowDescription* constant;
  };
  // The order of the rows matters, since they are compared with the table index by index. An id
  // need not resemble its constant: "analyze-project" belongs to SURVEY_DRIVER and
  // "generate-guidelines" to RULEBOOK_FLOW.
  const Expected expected[] = {
      {"specify", &SPECIFY},     {"analyze-project", &SURVEY_DRIVER},     {"constitution", &CONSTITUTION},
      {"wikiforge", &WIKIFORGE}, {"generate-guidelines", &RULEBOOK_FLOW}, {"understand", &UNDERSTAND},
      {"clarify", &CLARIFY},     {"plan", &PLAN},                         {"tasks", &TASKS},
      {"implement", &IMPLEMENT}, {"checklist", &CHECKLIST},               {"analyze", &ANALYZE},
      {"review", &REVIEW},       {"tests", &TESTS},                       {"sync-docs", &SYNC_DOCS},
  };
  auto table = FLOW_BLURBS();
  // Stops the test on a size mismatch, because the loop indexes expected with the table's size and
  // would otherwise read past its end.
  ASSERT_EQ(table.size(), std::size(expected));
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].id, expected[i].id) << i;
    // Compares addresses, not contents: the table must refer to the named constant itself, and a
    // copy with equal text would fail. The lookup on the next line has to return that same object.
    EXPECT_EQ(&table[i].description, expected[i].constant) << expected[i].id;
    EXPECT_EQ(get_workflow_description(expected[i].id), expected[i].constant) << expected[i].id;
  }
}

TEST(FlowBlurbs, LookupTakesTheIdExactly) {
  // Near misses that a lenient lookup would accept: other letter case, a space at either end, an
  // underscore for the hyphen, and the empty name. All of them must give a null pointer.
  for (const char* name : {"rapid", "Plan", " plan", "plan ", "sync_docs", "SYNC-DOCS", ""}) {
    EXPECT_EQ(get_workflow_description(name), nullptr) << '"' << name << '"';
  }
  EXPECT_EQ(get_workflow_description("wikiforge"), &WIKIFORGE);
}

// The recommended order: constitution, specify, clarify, plan, tasks, analyze,
// implement, tests, review, checklist; the other workflows carry no step.
TEST(FlowBlurbs, OrderStepsFollowTheRecommendedOrder) {
  const char* by_step[] = {"constitution", "specify",   "clarify", "plan",   "tasks",
                           "analyze",      "implement", "tests",   "review", "checklist"};
  // Steps count from 1 and the array from 0, so step 4 reads by_step[3], which is "plan".
  for (int step = 1; step <= 10; ++step) {
    const WorkflowDescription* found = get_workflow_description(by_step[step - 1]);
    ASSERT_NE(found, nullptr);
    // order is an optional compared with a plain number. An empty one is unequal to any number, so
    // a missing step is reported as a failure and nothing is unwrapped.
    EXPECT_EQ(found->order, step) << by_step[step - 1];
  }
  for (const char* id : {"analyze-project", "wikiforge", "generate-guidelines", "understand", "sync-docs"}) {
    EXPECT_FALSE(get_workflow_description(id)->order.has_value()) << id;
  }
}

// Project-level and flexible quality workflows run on their own; the
// feature-scoped ones work on one feature's folder.
TEST(FlowBlurbs, CategoriesFollowTheGrouping) {
  struct Group {
    const char* category;
    bool standalone;
    std::vector<const char*> ids;
  };
  const Group groups[] = {
      {"project-level", true, {"analyze-project", "constitution", "wikiforge", "generate-guidelines", "understand"}},
      {"feature-scoped", false, {"specify", "clarify", "plan", "tasks", "implement", "checklist", "analyze"}},
      {"flexible-quality", true, {"review", "tests", "sync-docs"}},
  };
  // Counts the ids that were found, 5 + 7 + 3 = 15, to compare with the table size at the end. An
  // entry added to the table but to none of the groups leaves the count one short and fails there.
  std::size_t total = 0;
  for (const Group& group : groups) {
    for (const char* id : group.ids) {
      const WorkflowDescription* found = get_workflow_description(id);
      // Ends the test on an unknown id, since the checks after it go through the pointer.
      ASSERT_NE(found, nullptr) << id;
      EXPECT_EQ(found->category, group.category) << id;
      EXPECT_EQ(found->standalone, group.standalone) << id;
      ++total;
    }
  }
  EXPECT_EQ(total, FLOW_BLURBS().size());
}

// Every entry carries all three optional texts, so its guidance ends with the
// PREREQUISITES, OUTPUTS and NEXT lines; the CATEGORY line marks standalone ones.
TEST(FlowBlurbs, EveryFullTextHasItsLinesInPlace) {
  for (const WorkflowBlurb& blurb : FLOW_BLURBS()) {
    const WorkflowDescription& d = blurb.description;
    std::vector<std::string> lines = split_lines(d.full());
    // Eight lines are the summary, a blank one, CATEGORY, WHY, WHEN, PREREQUISITES, OUTPUTS and
    // NEXT; a step adds ORDER as the ninth. The assertion has to come first, because the checks
    // below index from both ends of the vector.
    ASSERT_EQ(lines.size(), d.order ? 9u : 8u) << blurb.id;
    EXPECT_EQ(lines[0], d.short_) << blurb.id;
    EXPECT_EQ(lines[1], "") << blurb.id;
    EXPECT_EQ(lines[2], "CATEGORY: " + std::string(d.category) + (d.standalone ? " (STANDALONE)" : ""));
    // rfind with position 0 can match only at the very start, so this is a test for a prefix. The
    // last three lines are counted from the end because an ORDER line shifts their index from the
    // front by one.
    EXPECT_EQ(lines[lines.size() - 3].rfind("PREREQUISITES: ", 0), 0u) << blurb.id;
    EXPECT_EQ(lines[lines.size() - 2].rfind("OUTPUTS: ", 0), 0u) << blurb.id;
    EXPECT_EQ(lines[lines.size() - 1].rfind("NEXT: ", 0), 0u) << blurb.id;
  }
  // The loop above checks how many lines there are but not where ORDER stands. These entries pin
  // it at index 3, right after CATEGORY, for a standalone project-level workflow and a
  // flexible-quality one.
  EXPECT_EQ(split_lines(CONSTITUTION.full())[2], "CATEGORY: project-level (STANDALONE)");
  EXPECT_EQ(split_lines(CONSTITUTION.full())[3], "ORDER: Step 1 in spec-driven workflow");
  EXPECT_EQ(split_lines(REVIEW.full())[2], "CATEGORY: flexible-quality (STANDALONE)");
  EXPECT_EQ(split_lines(REVIEW.full())[3], "ORDER: Step 9 in spec-driven workflow");
  EXPECT_EQ(split_lines(SPECIFY.full())[2], "CATEGORY: feature-scoped");
}

TEST(FlowBlurbs, FullTextGolden) {
  EXPECT_EQ(PLAN.full(), PLAN_FULL);
  EXPECT_EQ(WIKIFORGE.full(), WIKIFORGE_FULL);
}

TEST(FlowBlurbs, ToDictGolden) {
  // to_json gives the indented form spread over lines; the last test uses to_json_compact, which
  // puts everything on one line.
  EXPECT_EQ(util::to_json(PLAN.to_dict()), PLAN_DICT);
  EXPECT_EQ(util::to_json(SURVEY_DRIVER.to_dict()), SURVEY_DRIVER_DICT);
}

// Only the four required fields; order 0 and empty texts count as absent.
TEST(FlowBlurbs, FewestFieldsGiveFiveLinesAndFiveKeys) {
  // standalone is not set here, and the expected dictionary shows that it then reads as false.
  const WorkflowDescription bare{.short_ = "S", .why = "W", .when = "N", .category = "flexible-quality"};
  // Here the optionals do hold values, namely 0 and empty texts. Rendering that asked only whether
  // a value is present would print "ORDER: Step 0" and a bare "OUTPUTS: ", so the value itself has
  // to be looked at.
  const WorkflowDescription empty{.short_ = "S",
                                  .why = "W",
                                  .when = "N",
                                  .category = "flexible-quality",
                                  .order = 0,
                                  .prerequisites = "",
                                  .outputs = "",
                                  .next_workflow = ""};
  // The two line feeds after "S" make the blank second line, which stays even in the shortest
  // text. In the dictionary "standalone" is written although it is false, hence five keys from
  // four given fields.
  const char* expected_text = "S\n\nCATEGORY: flexible-quality\nWHY: W\nWHEN: N";
  const char* expected_dict =
      R"({"short": "S", "category": "flexible-quality", "standalone": false, "why": "W", "when": "N"})";
  for (const WorkflowDescription* d : {&bare, &empty}) {
    EXPECT_EQ(d->full(), expected_text);
    EXPECT_EQ(util::to_json_compact(d->to_dict()), expected_dict);
  }
}

}  // namespace
}  // namespace quenz_brolt::descriptions
