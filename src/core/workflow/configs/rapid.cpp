/*
 * Describes a five-stage straight workflow and shares one read-only instance of it. The builder
 * fills StageFields directly, linking each stage to the next by id through its "default" edge, and
 * the accessor runs it on first use. No stage sets guards or requires_folder, so those keep the
 * StageFields defaults.
 */
#include "core/workflow/configs/rapid.hpp"

namespace quenz_brolt::core::workflow::configs {

namespace {

WorkflowConfig build() {
  std::vector<StageDefinition> stages;
  // The entry stage: its id has to match the second argument of WorkflowConfig below, and the
  // fragment repeats the id by hand, so both change together.
  stages.emplace_back(StageFields{.id = "01-gate-analyze",
                                  .stage_num = 1,
                                  .fragment = "01-gate-analyze",
                                  .title = "Gate & Analyze",
                                  .next_states = {{"default", "02-spec-clarify"}}});
  stages.emplace_back(StageFields{.id = "02-spec-clarify",
                                  .stage_num = 2,
                                  .fragment = "02-spec-clarify",
                                  .title = "Spec & Clarify",
                                  .next_states = {{"default", "03-plan-tasks"}}});
  stages.emplace_back(StageFields{.id = "03-plan-tasks",
                                  .stage_num = 3,
                                  .fragment = "03-plan-tasks",
                                  .title = "Plan & Tasks",
                                  .next_states = {{"default", "04-implement-test"}}});
  // Held in a named local only to keep the stage table readable; it is moved into the stage and
  // not to be used afterwards.
  SwarmConfig implement_hints({"balanced", 5, "per_concern", "collect",
                               "Independent implementation tasks from rapid workflow plan"});
  stages.emplace_back(StageFields{.id = "04-implement-test",
                                  .stage_num = 4,
                                  .fragment = "04-implement-test",
                                  .title = "Implement & Test",
                                  .next_states = {{"default", "05-review-summary"}},
                                  .swarm = std::move(implement_hints)});
  SwarmConfig review_hints({"fast", 5, "per_file", "aggregate", "Review single changed file for issues"});
  // Terminal, so it has no next_states, yet it still carries swarm hints: ending the chain does
  // not rule them out.
  stages.emplace_back(StageFields{.id = "05-review-summary",
                                  .stage_num = 5,
                                  .fragment = "05-review-summary",
                                  .title = "Review & Summary",
                                  .is_terminal = true,
                                  .swarm = std::move(review_hints)});
  return WorkflowConfig("rapid", "01-gate-analyze", std::move(stages),
                        "Streamlined workflow for small changes with spec-driven discipline");
}

}  // namespace

// Later calls return the same object, so callers may compare or keep its address while the program
// runs.
const WorkflowConfig& RAPID_WORKFLOW() {
  static const WorkflowConfig workflow = build();
  return workflow;
}

}  // namespace quenz_brolt::core::workflow::configs
