/*
 * Holds the guidance records of the built-in workflows as constants and renders them in two forms:
 * full() as text for reading, to_dict() as an ordered JSON object. FLOW_BLURBS ties each record to
 * its public id and fixes the listing order, and get_workflow_description searches that table.
 * Both renderers leave out what is not set by the same tests, so a field missing from the text is
 * missing from the JSON too. A new workflow needs a declaration in the header, a record here and a
 * row in the table; without the row the lookup cannot find it.
 */
#include "descriptions/flow_blurbs.hpp"

#include <nlohmann/json.hpp>

namespace quenz_brolt::descriptions {

namespace {

// Absent and empty count alike, so an optional field set to "" produces no heading with nothing
// behind it.
bool present(const std::optional<std::string_view>& text) { return text && !text->empty(); }

}  // namespace

// For SPECIFY the text starts with the summary and a blank line, then "CATEGORY: feature-scoped",
// then "ORDER: Step 2 in spec-driven workflow", then WHY and WHEN. The last line has no newline
// after it.
std::string WorkflowDescription::full() const {
  std::string text;
  // Puts the newline in front of the line, not behind it. The line just written therefore stays
  // open, and the STANDALONE mark and the end of the ORDER line can still be added to it.
  auto line = [&text](std::string_view head, std::string_view body) {
    text += '\n';
    text += head;
    text += body;
  };
  text += short_;
  // Ends the summary; the newline that opens the CATEGORY line then makes the blank line between
  // them.
  text += '\n';
  line("CATEGORY: ", category);
  // Must follow the CATEGORY line directly, since it is appended to whatever line was written
  // last.
  if (standalone) text += " (STANDALONE)";
  // No order and an order of 0 both skip the line. A result other than 0 also proves that order
  // holds a value, which the dereference below relies on.
  if (order.value_or(0) != 0) {
    // The temporary string lives until the call ends, and by then its characters have been copied
    // into text, so passing it as a view is enough.
    line("ORDER: Step ", std::to_string(*order));
    text += " in spec-driven workflow";
  }
  line("WHY: ", why);
  line("WHEN: ", when);
  // These three are optional and go through present(); WHY and WHEN above are required fields and
  // are written even if empty.
  if (present(prerequisites)) line("PREREQUISITES: ", *prerequisites);
  if (present(outputs)) line("OUTPUTS: ", *outputs);
  if (present(next_workflow)) line("NEXT: ", *next_workflow);
  return text;
}

// The object keeps its keys in the order they are assigned, so moving a line here changes the
// output. The order differs from full(): here "order" comes after "when", there it stands before
// WHY.
nlohmann::ordered_json WorkflowDescription::to_dict() const {
  // Starts as an empty object, not as the null a default-built JSON value would be.
  nlohmann::ordered_json dict = nlohmann::ordered_json::object();
  // The JSON value stores its own copy of each text, so the result does not depend on the record.
  dict["short"] = short_;
  dict["category"] = category;
  dict["standalone"] = standalone;
  dict["why"] = why;
  dict["when"] = when;
  // Written as a number, 2 for SPECIFY, not as the "Step 2" wording of full().
  if (order.value_or(0) != 0) dict["order"] = *order;
  if (present(prerequisites)) dict["prerequisites"] = *prerequisites;
  if (present(outputs)) dict["outputs"] = *outputs;
  if (present(next_workflow)) dict["next_workflow"] = *next_workflow;
  return dict;
}

// A constexpr object at namespace scope is normally private to its source file; the extern
// declaration in the header included above gives these records external linkage, so that include
// must stay. The initializers have to follow the field order of the struct, and a field left out
// takes its default. Step 2 of the recommended order, after CONSTITUTION.
constexpr WorkflowDescription SPECIFY{
    .short_ = "Define requirements and user stories for a new feature",
    .why = "Creates a complete, validated specification document that captures requirements, constraints, and design decisions before any implementation begins. Ensures alignment between stakeholders and developers. Provides traceability from requirements to implementation.",
    .when = "Starting a new feature from scratch. User provides a feature description or JIRA ticket. Before any planning or implementation work. As part of the full spec-driven workflow: constitution -> specify -> plan -> tasks -> implement.",
    .category = "feature-scoped",
    .order = 2,
    .standalone = false,
    .prerequisites = "None - this is typically the first workflow for a new feature. Optionally run constitution first to establish project principles.",
    .outputs = "spec.md (specification document), state.json (workflow state), feature folder in specs/",
    .next_workflow = "clarify (if requirements unclear) or plan (to design architecture)",
};

// Listed under the id "analyze-project"; a lookup by the record's own name finds nothing. It has
// no order, so full() prints no ORDER line and to_dict() has no "order" key.
constexpr WorkflowDescription SURVEY_DRIVER{
    .short_ = "Legacy codebase analysis and modernization planning",
    .why = "Provides deep understanding of existing codebase: architecture, patterns, dependencies, security vulnerabilities, and quality metrics. Generates feasibility scores (0-100) for upgrade vs. rewrite decisions. Essential for informed modernization and technical debt assessment.",
    .when = "Analyzing an unfamiliar or legacy codebase. Planning a major modernization or refactoring effort. Assessing technical debt, security, and dependency health. Generating comprehensive project documentation for reverse engineering.",
    .category = "project-level",
    .standalone = true,
    .prerequisites = "Project source code accessible. Git repository recommended. Optionally quenz-vektan for enhanced symbol-level analysis.",
    .outputs = "data/*.json (tech stack, security, dependencies), reports/*.md (analysis reports), feasibility scores, migration strategy recommendations.",
    .next_workflow = "constitution or generate-guidelines based on findings",
};

// Shows that order and standalone are independent: this is step 1 and also standalone, so the text
// has "CATEGORY: project-level (STANDALONE)" followed by "ORDER: Step 1 in spec-driven workflow".
constexpr WorkflowDescription CONSTITUTION{
    .short_ = "Create or update project governing principles and development guidelines",
    .why = "Defines project principles that govern AI decisions and development practices. Creates consistent, project-specific guidelines for AI-assisted development. Ensures all AI interactions follow established patterns and conventions.",
    .when = "At project start to establish principles. After analyzing project structure (analyze-project). When integrating quenz-brolt into an existing codebase. As the first step in the full workflow: constitution -> specify -> plan -> tasks -> implement.",
    .category = "project-level",
    .order = 1,
    .standalone = true,
    .prerequisites = "Project initialized with quenz-brolt init. Optionally run analyze-project first for legacy codebases.",
    .outputs = "CONSTITUTION.md, AGENTS.md, or similar AI context files",
    .next_workflow = "specify (to start feature development)",
};

// The "None - ..." text in next_workflow is an ordinary value, so a NEXT line is printed with it.
// Leaving the field out would drop the line and the JSON key altogether.
constexpr WorkflowDescription WIKIFORGE{
    .short_ = "Generate comprehensive AI-powered project documentation wiki",
    .why = "Creates detailed, interconnected documentation covering architecture, components, APIs, data flows, and usage patterns. Ideal for onboarding, knowledge sharing, and codebase understanding.",
    .when = "Documenting a codebase for new team members. Creating reference documentation for APIs or components. Building a knowledge base from existing code. After analyze-project for comprehensive documentation.",
    .category = "project-level",
    .standalone = true,
    .prerequisites = "Codebase accessible. Requires quenz-vektan MCP server for codebase indexing. Wiki output directory specified.",
    .outputs = "Multiple markdown files forming a wiki: architecture, API docs, data flows, component breakdowns",
    .next_workflow = "None - documentation is typically a final artifact",
};

// Its public id is "generate-guidelines", set by the table row. Standalone and without an order,
// like the other project-level records except CONSTITUTION.
constexpr WorkflowDescription RULEBOOK_FLOW{
    .short_ = "Generate corporate coding guidelines from documents and reference code",
    .why = "Extracts standards from corporate policy PDFs, reference implementations, and compliance documentation. Creates RFC 2119 guidelines (MUST/SHOULD/MAY). Helps maintain consistency across features and teams.",
    .when = "After identifying key technologies in analyze-project. When adding a new library or framework to the project. When documenting best practices for a technology stack. When establishing corporate coding standards.",
    .category = "project-level",
    .standalone = true,
    .prerequisites = "Project analyzed or technology stack known. Corporate documents or reference codebases available.",
    .outputs = ".guidelines/*.md files with RFC 2119 guidelines for specific technologies",
    .next_workflow = "Use guidelines in specify, plan, or implement workflows",
};

// The word STANDALONE inside the when text is plain prose and is not derived from the flag below.
// Whoever changes the flag must change the sentence as well, or the two parts of the rendered text
// disagree.
constexpr WorkflowDescription UNDERSTAND{
    .short_ = "Build hierarchical codebase understanding and cache for AI tasks",
    .why = "Creates comprehensive understanding at file, module, and project levels. Stores understanding in quenz-vektan AI cache for future use. Enables faster sync-docs, smarter AI assistance, and better code navigation. Inherently incremental - only processes stale files on each run.",
    .when = "After major code changes to warm the AI cache. Before running sync-docs for faster documentation sync. When onboarding to a new codebase. Periodically (weekly) to maintain fresh understanding. STANDALONE: Works on ANY branch - project-level workflow.",
    .category = "project-level",
    .standalone = true,
    .prerequisites = "quenz-vektan MCP server or CLI with indexed codebase. Source files to analyze (tests and vendor excluded by default).",
    .outputs = "Cached understanding in quenz-vektan AI cache. Coverage report showing processed files. EXIT: Completes when all files have fresh understanding.",
    .next_workflow = "sync-docs (to leverage cached understanding) or other AI-assisted workflows",
};

// Step 3 can be skipped: the next_workflow text of SPECIFY offers either this workflow or PLAN,
// which is step 4. The number gives a position in the sequence, not a duty to run it.
constexpr WorkflowDescription CLARIFY{
    .short_ = "Clarify underspecified areas and resolve requirement ambiguities",
    .why = "Identifies gaps, conflicts, and ambiguities in specifications before implementation begins. Reduces rework by catching issues early. Formerly known as /quizme - generates clarifying questions.",
    .when = "After specify when requirements seem incomplete or unclear. When stakeholder requirements need validation. RECOMMENDED: Before starting plan to ensure clear requirements.",
    .category = "feature-scoped",
    .order = 3,
    .standalone = false,
    .prerequisites = "Feature folder exists with spec.md from specify workflow.",
    .outputs = "Updated spec.md with clarifications, clarification-log.md",
    .next_workflow = "plan (to design architecture)",
};

// The workflows named in prerequisites and next_workflow are words in a text, not links to other
// records. Nothing compares them with the ids in the table, so renaming an id means searching
// these texts by hand.
constexpr WorkflowDescription PLAN{
    .short_ = "Create technical architecture and implementation plan",
    .why = "Breaks down specifications into a structured implementation approach. Identifies technical decisions, dependencies, and risks before coding. Ensures the chosen tech stack aligns with project requirements.",
    .when = "After specification is complete (and optionally clarified). Before generating tasks or starting implementation. As part of the full workflow: specify -> plan -> tasks -> implement.",
    .category = "feature-scoped",
    .order = 4,
    .standalone = false,
    .prerequisites = "Feature folder with spec.md from specify workflow. RECOMMENDED: Run clarify first if requirements are unclear.",
    .outputs = "plan.md (implementation plan with architecture decisions)",
    .next_workflow = "tasks (to generate implementation task list)",
};

// Step 5. Its next_workflow names two workflows in sequence, analyze and then implement, which
// agrees with their orders 6 and 7.
constexpr WorkflowDescription TASKS{
    .short_ = "Generate actionable task list for implementation",
    .why = "Creates actionable, ordered tasks that can be executed sequentially. Each task is self-contained with clear inputs, outputs, and acceptance criteria. Essential for structured, traceable implementation.",
    .when = "After plan is complete. When ready to start implementation. As part of the full workflow: specify -> plan -> tasks -> implement.",
    .category = "feature-scoped",
    .order = 5,
    .standalone = false,
    .prerequisites = "Feature folder with spec.md. plan.md is recommended but optional.",
    .outputs = "tasks.md (ordered task list with implementation details)",
    .next_workflow = "analyze (for consistency check) then implement (to execute tasks)",
};

// Step 7 and the end of the core chain its when text lists, yet not the highest number: tests,
// review and checklist follow as 8, 9 and 10.
constexpr WorkflowDescription IMPLEMENT{
    .short_ = "Execute all tasks to build the feature according to plan",
    .why = "Provides structured guidance for implementing code changes. Ensures implementation follows spec, plan, and project guidelines. Tracks progress through task completion.",
    .when = "After tasks are generated. As the final step in the core workflow: specify -> plan -> tasks -> implement.",
    .category = "feature-scoped",
    .order = 7,
    .standalone = false,
    .prerequisites = "Feature folder with spec.md and tasks.md. plan.md recommended.",
    .outputs = "Implemented code changes following specifications",
    .next_workflow = "tests (for coverage) then review (for quality)",
};

// Step 10, the highest order in use. The record stands before ANALYZE, which is step 6, so neither
// the place in this file nor the table row tells the step; only the order field does.
constexpr WorkflowDescription CHECKLIST{
    .short_ = "Generate quality checklists for requirements validation",
    .why = "Creates custom quality checklists that validate requirements completeness, clarity, and consistency. Like 'unit tests for English' - ensures nothing is missed. Checks what spec.md, plan.md and tasks.md say, not the code: completeness, clarity, consistency, acceptance criteria and their traceability to tasks and tests, scenario and edge-case coverage, non-functional requirements, dependencies and assumptions.",
    .when = "After implementation is complete. Before code review or pull request. When validating feature completeness against specifications.",
    .category = "feature-scoped",
    .order = 10,
    .standalone = false,
    .prerequisites = "Feature folder with spec.md and implementation complete.",
    .outputs = "checklist.md (validation checklist)",
    .next_workflow = "PR submission or final review",
};

// Its id "analyze" is also the beginning of "analyze-project". Lookups compare whole ids, so the
// two names lead to different records, this one and SURVEY_DRIVER. Step 6, between tasks and
// implement.
constexpr WorkflowDescription ANALYZE{
    .short_ = "Cross-artifact consistency and coverage analysis",
    .why = "Validates that spec, plan, tasks, and implementation are consistent. Identifies drift between specification and actual code. Ensures complete coverage of requirements.",
    .when = "After tasks are generated, BEFORE implement. When debugging inconsistencies between documents. Before finalizing a feature.",
    .category = "feature-scoped",
    .order = 6,
    .standalone = false,
    .prerequisites = "Feature folder with spec.md and tasks.md. plan.md recommended.",
    .outputs = "consistency-report.md with findings and recommendations",
    .next_workflow = "implement (after fixing any issues found)",
};

// The exit rule in outputs is guidance for the reader; this code passes it on as words and does
// not evaluate it. As written, three Low findings still pass and a fourth does not, while a single
// Medium finding is enough to go on.
constexpr WorkflowDescription REVIEW{
    .short_ = "Iterative code review until no Critical/High/Medium findings",
    .why = "Performs deep holistic code review (not file-by-file), analyzing changes as combined changes. Iterates through review -> remediation cycles until all issues are resolved. Supports multiple focus areas: security, correctness, integration.",
    .when = "After implementation is complete. When preparing code for merge. FLEXIBLE: Works on ANY branch - with or without feature folder. RECOMMENDED: Run tests workflow first, then review.",
    .category = "flexible-quality",
    .order = 9,
    .standalone = true,
    .prerequisites = "Code changes to review. Works standalone or with feature context. With feature folder: loads spec.md, plan.md, tasks.md for richer context.",
    .outputs = "Review findings (by severity) and remediated code. EXIT: Passes when Critical=0 AND High=0 AND Medium=0 AND Low<=3.",
    .next_workflow = "checklist (for final validation) or PR submission",
};

// Step 8, one before review, in line with the advice in both records to run tests first. The exit
// rule uses >=, so coverage that equals the target completes the workflow.
constexpr WorkflowDescription TESTS{
    .short_ = "Iterative test implementation until coverage target achieved",
    .why = "Analyzes coverage gaps, creates test implementation plan, implements tests. Iterates through coverage-review -> implement-tests cycles until target coverage is met. Supports unit, integration, or both test types.",
    .when = "After implementation is complete. When coverage is below target threshold. FLEXIBLE: Works on ANY branch - with or without feature folder. RECOMMENDED: Run tests workflow before review workflow.",
    .category = "flexible-quality",
    .order = 8,
    .standalone = true,
    .prerequisites = "Implemented code to test. Coverage tool configured. With feature folder: loads spec.md, plan.md, tasks.md for richer context.",
    .outputs = "Test files and coverage reports. EXIT: Completes when current_coverage >= target_coverage.",
    .next_workflow = "review (for code quality) then checklist",
};

// Shares the "flexible-quality" category with REVIEW and TESTS but has no order, so the category
// alone does not tell whether an ORDER line appears.
constexpr WorkflowDescription SYNC_DOCS{
    .short_ = "Synchronize documentation with current implementation",
    .why = "Scans all .md documentation files and verifies they match current code. Uses quenz-vektan for multi-dimensional code discovery: components, APIs, symbols. Identifies outdated, orphaned, and missing documentation. Iterates through scan -> update cycles until all docs are synced.",
    .when = "After significant code changes. When documentation may be out of date. Before releases to ensure accurate documentation. FLEXIBLE: Works on ANY branch - standalone workflow.",
    .category = "flexible-quality",
    .standalone = true,
    .prerequisites = "quenz-vektan MCP server or CLI for codebase analysis. Documentation files in .md format (excluding specs/ folder).",
    .outputs = "Updated documentation files. Documentation sync report. EXIT: Completes when all docs match implementation.",
    .next_workflow = "None - documentation is typically a final artifact",
};

// The span points at a table with static storage and stays valid for the whole run, so callers may
// keep it. The rows refer to the records above and do not copy them.
std::span<const WorkflowBlurb> FLOW_BLURBS() {
  // Row order is the order in which callers see the workflows. The id is written only here, since
  // the records do not carry one.
  static constexpr WorkflowBlurb TABLE[] = {
      {"specify", SPECIFY},
      {"analyze-project", SURVEY_DRIVER},
      {"constitution", CONSTITUTION},
      {"wikiforge", WIKIFORGE},
      {"generate-guidelines", RULEBOOK_FLOW},
      {"understand", UNDERSTAND},
      {"clarify", CLARIFY},
      {"plan", PLAN},
      {"tasks", TASKS},
      {"implement", IMPLEMENT},
      {"checklist", CHECKLIST},
      {"analyze", ANALYZE},
      {"review", REVIEW},
      {"tests", TESTS},
      {"sync-docs", SYNC_DOCS},
  };
  // The span takes its length from the array type, so adding a row needs no count to be updated.
  return TABLE;
}

// The comparison is exact: "plan" finds PLAN, while "Plan" and "plan " give nullptr. A scan from
// the front is enough for a table this short, and the first match would win if an id were listed
// twice.
const WorkflowDescription* get_workflow_description(std::string_view workflow_name) {
  for (const WorkflowBlurb& blurb : FLOW_BLURBS()) {
    // Since the row holds a reference, this is the address of the record itself: asking for
    // "specify" returns &SPECIFY. The caller must not delete it.
    if (blurb.id == workflow_name) return &blurb.description;
  }
  // Reached for an unknown id and also for an empty one, so callers have to test the result before
  // using it.
  return nullptr;
}

}  // namespace quenz_brolt::descriptions
