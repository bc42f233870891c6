/*
 * Turns hand-written stage tables into shared, read-only workflow configs. Each accessor at the
 * end runs its builder on the first call; the builder makes its stages through one of two helpers,
 * which attach the guards and the "default" edge, and hands the vector to WorkflowConfig with the
 * entry stage's id. Stages refer to each other by id text, so an id, the edge that points at it
 * and the entry id have to change together. Straight workflows end at a stage without a successor,
 * while loop workflows lead their second stage back to the first.
 */
#include "core/workflow/configs/branch_bound.hpp"

#include "core/workflow/guards.hpp"

#include <optional>
#include <string>

namespace quenz_brolt::core::workflow::configs {

namespace {

// New guard lists on every call: no two stages share a list or a guard.
std::vector<Guard> feature_guards() { return {requires_folder_exists(), requires_state_exists()}; }

// The guard is made for the given workflow id, so loop_stage has to receive the same id that the
// builder passes to WorkflowConfig.
std::vector<Guard> iteration_guards(const std::string& workflow) {
  return {requires_max_iterations_not_exceeded(workflow)};
}

// A stage of a linear feature workflow; the stage without a next one is the
// terminal stage.
StageDefinition feature_stage(int num, const std::string& id, std::string title, std::optional<std::string> next,
                              std::optional<SwarmConfig> swarm = std::nullopt) {
  // The id is copied twice because it also serves as the fragment name: renaming a stage changes
  // the fragment it asks for. Designated initializers have to stay in the declaration order of
  // StageFields.
  StageFields fields{.id = id,
                     .stage_num = num,
                     .fragment = id,
                     .title = std::move(title),
                     .guards = feature_guards(),
                     .requires_folder = true,
                     .swarm = std::move(swarm)};
  // Exactly one of the two is set, so a stage cannot have a successor and be terminal. In clarify,
  // "02-analyze" gets the edge "default" to "03-complete", and "03-complete", given nullopt,
  // becomes terminal.
  if (next) {
    fields.next_states = {{"default", *next}};
  } else {
    fields.is_terminal = true;
  }
  return StageDefinition(std::move(fields));
}

// A stage of a loop workflow: no feature folder, never terminal.
StageDefinition loop_stage(const std::string& workflow, int num, const std::string& id, std::string title,
                           const std::string& next, std::optional<SwarmConfig> swarm = std::nullopt) {
  // Every stage of a loop carries the iteration guard, not just the first, and next is a plain
  // string rather than an optional, so a loop stage cannot be built without a successor.
  return StageDefinition({.id = id,
                          .stage_num = num,
                          .fragment = id,
                          .title = std::move(title),
                          .guards = iteration_guards(workflow),
                          .next_states = {{"default", next}},
                          .swarm = std::move(swarm)});
}

// The chain runs 01-initialization, 02-analyze, 03-complete. Numbers are given by hand and follow
// both the push order and the id prefix, so inserting a stage means renumbering those after it.
WorkflowConfig build_clarify() {
  std::vector<StageDefinition> stages;
  stages.push_back(feature_stage(1, "01-initialization", "Initialization", "02-analyze"));
  stages.push_back(feature_stage(2, "02-analyze", "Analyze Requirements", "03-complete"));
  stages.push_back(feature_stage(3, "03-complete", "Complete", std::nullopt));
  return WorkflowConfig("clarify", "01-initialization", std::move(stages),
                        "Clarify requirements and resolve ambiguities");
}

WorkflowConfig build_plan() {
  std::vector<StageDefinition> stages;
  stages.push_back(feature_stage(1, "01-initialization", "Initialization", "02-setup"));
  stages.push_back(feature_stage(2, "02-setup", "Setup", "03-research"));
  stages.push_back(feature_stage(3, "03-research", "Research & Initial Plan", "04-design"));
  // The design stage is itself terminal; this workflow has no separate closing stage, unlike
  // tasks.
  stages.push_back(feature_stage(4, "04-design", "Design", std::nullopt));
  return WorkflowConfig("plan", "01-initialization", std::move(stages), "Create implementation plan for a feature");
}

WorkflowConfig build_tasks() {
  std::vector<StageDefinition> stages;
  stages.push_back(feature_stage(1, "01-initialization", "Initialization", "02-setup"));
  stages.push_back(feature_stage(2, "02-setup", "Setup", "03-generate"));
  stages.push_back(feature_stage(3, "03-generate", "Generate Tasks", "04-complete"));
  stages.push_back(feature_stage(4, "04-complete", "Complete", std::nullopt));
  return WorkflowConfig("tasks", "01-initialization", std::move(stages),
                        "Generate task breakdown from specifications");
}

WorkflowConfig build_implement() {
  std::vector<StageDefinition> stages;
  stages.push_back(feature_stage(1, "01-initialization", "Initialization", "02-setup"));
  stages.push_back(feature_stage(2, "02-setup", "Setup", "03-load-context"));
  stages.push_back(feature_stage(3, "03-load-context", "Load Context", "04-execute"));
  // The only stage of the straight workflows with swarm hints. The values are matched by position,
  // so their order matters.
  stages.push_back(feature_stage(4, "04-execute", "Execute Implementation", "05-complete",
                                 SwarmConfig({"balanced", 5, "per_concern", "collect",
                                              "Independent implementation tasks from task breakdown"})));
  stages.push_back(feature_stage(5, "05-complete", "Complete", std::nullopt));
  return WorkflowConfig("implement", "01-initialization", std::move(stages), "Implement a feature with guidance");
}

WorkflowConfig build_checklist() {
  std::vector<StageDefinition> stages;
  stages.push_back(feature_stage(1, "01-initialization", "Initialization", "02-clarify"));
  stages.push_back(feature_stage(2, "02-clarify", "Clarify Requirements", "03-generate"));
  stages.push_back(feature_stage(3, "03-generate", "Generate Checklist", std::nullopt));
  return WorkflowConfig("checklist", "01-initialization", std::move(stages),
                        "Generate quality checklist for a feature");
}

WorkflowConfig build_analyze() {
  std::vector<StageDefinition> stages;
  // The entry stage here is "01-setup", not the "01-initialization" of the other straight
  // workflows, and the entry id below has to match it.
  stages.push_back(feature_stage(1, "01-setup", "Setup", "02-detection"));
  stages.push_back(feature_stage(2, "02-detection", "Inconsistency Detection", "03-report"));
  stages.push_back(feature_stage(3, "03-report", "Generate Report", std::nullopt));
  return WorkflowConfig("analyze", "01-setup", std::move(stages), "Cross-artifact consistency analysis");
}

// The default edges go 01-review, 02-remediation, 01-review and so on. No stage is terminal, so
// following the edges alone never ends the workflow; the guard on each stage sets the limit.
WorkflowConfig build_review() {
  std::vector<StageDefinition> stages;
  stages.push_back(loop_stage("review", 1, "01-review", "Deep Review", "02-remediation",
                              SwarmConfig({"fast", 5, "per_file", "aggregate", "Review single file for issues"})));
  stages.push_back(loop_stage("review", 2, "02-remediation", "Remediation", "01-review",
                              SwarmConfig({"balanced", 5, "per_file", "collect", "Fix issues in single file"})));
  return WorkflowConfig("review", "01-review", std::move(stages), "Iterative code review and remediation until clean");
}

WorkflowConfig build_tests() {
  std::vector<StageDefinition> stages;
  stages.push_back(loop_stage("tests", 1, "01-coverage-review", "Coverage Review", "02-implement-tests"));
  // Only this half of the loop has swarm hints; the coverage review before it leaves them unset.
  stages.push_back(
      loop_stage("tests", 2, "02-implement-tests", "Implement Tests", "01-coverage-review",
                 SwarmConfig({"fast", 5, "per_file", "collect", "Write tests for single target file"})));
  return WorkflowConfig("tests", "01-coverage-review", std::move(stages),
                        "Iterative test implementation until coverage target is met");
}

WorkflowConfig build_sync_docs() {
  std::vector<StageDefinition> stages;
  stages.push_back(loop_stage("sync-docs", 1, "01-scan", "Documentation Scan", "02-update"));
  // Closes the loop back to the scan; neither stage of this workflow has swarm hints.
  stages.push_back(loop_stage("sync-docs", 2, "02-update", "Documentation Update", "01-scan"));
  return WorkflowConfig("sync-docs", "01-scan", std::move(stages),
                        "Iterative documentation synchronization with codebase");
}

}  // namespace

// The function-local static is built on the first call, and C++ makes concurrent first callers
// wait for that one construction. If the builder throws, nothing is kept and the next call tries
// again. The other accessors work the same way, so references from repeated calls name the same
// object.
const WorkflowConfig& CLARIFY_WORKFLOW() {
  static const WorkflowConfig workflow = build_clarify();
  return workflow;
}

const WorkflowConfig& PLAN_WORKFLOW() {
  static const WorkflowConfig workflow = build_plan();
  return workflow;
}

const WorkflowConfig& TASKS_WORKFLOW() {
  static const WorkflowConfig workflow = build_tasks();
  return workflow;
}

const WorkflowConfig& IMPLEMENT_WORKFLOW() {
  static const WorkflowConfig workflow = build_implement();
  return workflow;
}

const WorkflowConfig& CHECKLIST_WORKFLOW() {
  static const WorkflowConfig workflow = build_checklist();
  return workflow;
}

const WorkflowConfig& ANALYZE_WORKFLOW() {
  static const WorkflowConfig workflow = build_analyze();
  return workflow;
}

const WorkflowConfig& REVIEW_WORKFLOW() {
  static const WorkflowConfig workflow = build_review();
  return workflow;
}

const WorkflowConfig& TESTS_WORKFLOW() {
  static const WorkflowConfig workflow = build_tests();
  return workflow;
}

const WorkflowConfig& SYNC_DOCS_WORKFLOW() {
  static const WorkflowConfig workflow = build_sync_docs();
  return workflow;
}

}  // namespace quenz_brolt::core::workflow::configs
