/*
 * Checks nine workflow tables against hand-written expectations, then runs their stage guards with
 * chosen contexts. Each row of tables() pairs a workflow accessor with the full stage list
 * expected from it, and the first test walks those rows. The other two tests split the same
 * workflows by guard set: six linear ones that need a feature folder and state, and three loops
 * bounded by an iteration count. Both go through failed_guards(), which reduces a validation
 * result to guard names.
 */
#include "core/workflow/configs/branch_bound.hpp"

#include "support/support.hpp"
#include "table_expect.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quenz_brolt::core::workflow::configs {
namespace {

using testing::ExpectedWorkflow;
using Names = std::vector<std::string>;

// Order matters here: the vector is compared whole with the failures of a stage, so swapping the
// two names would break that comparison even if both guards still fail.
const Names FEATURE{"requires_folder_exists", "requires_state_exists"};
const Names ITERATION{"requires_max_iterations_not_exceeded"};

// Holds the accessor rather than the config, so a workflow is first requested inside the running
// test and not while the table is being built.
struct Table {
  const WorkflowConfig& (*workflow)();
  ExpectedWorkflow expected;
};

// The rows are built on the first call, which comes from a test body. By then the namespace-scope
// FEATURE and ITERATION vectors are constructed, so copying them into the rows is well defined.
const std::vector<Table>& tables() {
  // Positional rows read num, id, title, next, terminal, guards, requires_folder. Rows with a
  // swarm name their fields instead, because C++ does not allow both styles in one list; fields
  // left out keep their defaults. A linear workflow ends in a row with nullopt as next and
  // terminal set, while the loops have no such row: 01-review leads to 02-remediation, which leads
  // back to 01-review.
  static const std::vector<Table> all{
      {CLARIFY_WORKFLOW,
       {"clarify",
        "Clarify requirements and resolve ambiguities",
        "01-initialization",
        {
            {1, "01-initialization", "Initialization", "02-analyze", false, FEATURE, true},
            {2, "02-analyze", "Analyze Requirements", "03-complete", false, FEATURE, true},
            {3, "03-complete", "Complete", std::nullopt, true, FEATURE, true},
        }}},
      {PLAN_WORKFLOW,
       {"plan",
        "Create implementation plan for a feature",
        "01-initialization",
        {
            {1, "01-initialization", "Initialization", "02-setup", false, FEATURE, true},
            {2, "02-setup", "Setup", "03-research", false, FEATURE, true},
            {3, "03-research", "Research & Initial Plan", "04-design", false, FEATURE, true},
            {4, "04-design", "Design", std::nullopt, true, FEATURE, true},
        }}},
      {TASKS_WORKFLOW,
       {"tasks",
        "Generate task breakdown from specifications",
        "01-initialization",
        {
            {1, "01-initialization", "Initialization", "02-setup", false, FEATURE, true},
            {2, "02-setup", "Setup", "03-generate", false, FEATURE, true},
            {3, "03-generate", "Generate Tasks", "04-complete", false, FEATURE, true},
            {4, "04-complete", "Complete", std::nullopt, true, FEATURE, true},
        }}},
      {IMPLEMENT_WORKFLOW,
       {"implement",
        "Implement a feature with guidance",
        "01-initialization",
        {
            {1, "01-initialization", "Initialization", "02-setup", false, FEATURE, true},
            {2, "02-setup", "Setup", "03-load-context", false, FEATURE, true},
            {3, "03-load-context", "Load Context", "04-execute", false, FEATURE, true},
            {.num = 4,
             .id = "04-execute",
             .title = "Execute Implementation",
             .next = "05-complete",
             .guards = FEATURE,
             .requires_folder = true,
             .swarm = SwarmFields{"balanced", 5, "per_concern", "collect",
                                  "Independent implementation tasks from task breakdown"}},
            {5, "05-complete", "Complete", std::nullopt, true, FEATURE, true},
        }}},
      {CHECKLIST_WORKFLOW,
       {"checklist",
        "Generate quality checklist for a feature",
        "01-initialization",
        {
            {1, "01-initialization", "Initialization", "02-clarify", false, FEATURE, true},
            {2, "02-clarify", "Clarify Requirements", "03-generate", false, FEATURE, true},
            {3, "03-generate", "Generate Checklist", std::nullopt, true, FEATURE, true},
        }}},
      {ANALYZE_WORKFLOW,
       {"analyze",
        "Cross-artifact consistency analysis",
        "01-setup",
        {
            {1, "01-setup", "Setup", "02-detection", false, FEATURE, true},
            {2, "02-detection", "Inconsistency Detection", "03-report", false, FEATURE, true},
            {3, "03-report", "Generate Report", std::nullopt, true, FEATURE, true},
        }}},
      {REVIEW_WORKFLOW,
       {"review",
        "Iterative code review and remediation until clean",
        "01-review",
        {
            {.num = 1,
             .id = "01-review",
             .title = "Deep Review",
             .next = "02-remediation",
             .guards = ITERATION,
             .swarm = SwarmFields{"fast", 5, "per_file", "aggregate", "Review single file for issues"}},
            {.num = 2,
             .id = "02-remediation",
             .title = "Remediation",
             .next = "01-review",
             .guards = ITERATION,
             .swarm = SwarmFields{"balanced", 5, "per_file", "collect", "Fix issues in single file"}},
        }}},
      {TESTS_WORKFLOW,
       {"tests",
        "Iterative test implementation until coverage target is met",
        "01-coverage-review",
        {
            {1, "01-coverage-review", "Coverage Review", "02-implement-tests", false, ITERATION},
            {.num = 2,
             .id = "02-implement-tests",
             .title = "Implement Tests",
             .next = "01-coverage-review",
             .guards = ITERATION,
             .swarm = SwarmFields{"fast", 5, "per_file", "collect", "Write tests for single target file"}},
        }}},
      {SYNC_DOCS_WORKFLOW,
       {"sync-docs",
        "Iterative documentation synchronization with codebase",
        "01-scan",
        {
            {1, "01-scan", "Documentation Scan", "02-update", false, ITERATION},
            {2, "02-update", "Documentation Update", "01-scan", false, ITERATION},
        }}},
  };
  // The static outlives every caller, so the reference stays valid for the whole run.
  return all;
}

TEST(BranchBoundWorkflows, Tables) {
  for (const Table& table : tables()) {
    testing::expect_workflow(table.workflow(), table.expected);
    // An empty argument must yield no executable stages, for linear and looping workflows alike.
    EXPECT_TRUE(table.workflow().get_executable_stages({}).empty());
  }
}

// Keeps the names in the order validate_guards() reports them; an empty result means that no guard
// failed.
Names failed_guards(const StageDefinition& stage, const Json& context) {
  Names names;
  for (const auto& f : stage.validate_guards(context)) names.push_back(f.guard.name);
  return names;
}

TEST(BranchBoundWorkflows, LinearStagesNeedTheFeatureFolderAndItsState) {
  // Carries a path that should not exist and neither of the two flags, so both feature guards have
  // to fail.
  const Json missing{{"feature_dir", "/nonexistent/specs/001-x"}};
  // Has no feature_dir at all: the two flags alone must satisfy the guards.
  const Json flagged{{"folder_exists", true}, {"state_exists", true}};
  // The accessors return references, so the list holds their addresses and no config is copied.
  for (const auto* wf : {&CLARIFY_WORKFLOW(), &PLAN_WORKFLOW(), &TASKS_WORKFLOW(), &IMPLEMENT_WORKFLOW(),
                         &CHECKLIST_WORKFLOW(), &ANALYZE_WORKFLOW()}) {
    for (const StageDefinition& stage : wf->stages()) {
      // Every stage runs through the same assertions, so the trace is what tells which workflow
      // and stage failed.
      SCOPED_TRACE(wf->name() + " " + stage.id);
      EXPECT_EQ(failed_guards(stage, missing), FEATURE);
      EXPECT_EQ(failed_guards(stage, flagged), Names{});
      // The first guard of each stage must offer this exact command, whichever of the six
      // workflows it belongs to.
      EXPECT_EQ(stage.guards[0].recovery_cmd, "quenz-brolt create-feature 'feature description'");
    }
  }
}

TEST(BranchBoundWorkflows, LoopStagesStopAtTheIterationLimit) {
  quenz_brolt::testing::TempDir dir;  // no memory/config.json: the limit is 10
  // Declared after dir and therefore destroyed before it, so the guard is gone by the time the
  // directory object is torn down.
  quenz_brolt::testing::CwdGuard cwd(dir.path());
  for (const auto* wf : {&REVIEW_WORKFLOW(), &TESTS_WORKFLOW(), &SYNC_DOCS_WORKFLOW()}) {
    for (const StageDefinition& stage : wf->stages()) {
      SCOPED_TRACE(wf->name() + " " + stage.id);
      // A context without a counter must pass, just like one below the limit.
      EXPECT_EQ(failed_guards(stage, Json::object()), Names{});
      // Together with the next check this pins the boundary: 9 passes and 10 already fails, so the
      // limit itself is not an allowed count.
      EXPECT_EQ(failed_guards(stage, {{"iterations", 9}}), Names{});
      const auto failures = stage.validate_guards({{"iterations", 10}});
      // Has to be fatal, since the lines below index the first failure.
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_EQ(failures[0].guard.name, ITERATION[0]);
      // Searching backwards from position 0 can only match at the start, so a result of 0 means
      // the message begins with this text, for example "The review workflow has reached".
      EXPECT_EQ(failures[0].message.rfind("The " + wf->name() + " workflow has reached", 0), 0u)
          << failures[0].message;
    }
  }
}

}  // namespace
}  // namespace quenz_brolt::core::workflow::configs
