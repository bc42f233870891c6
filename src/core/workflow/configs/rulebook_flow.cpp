/*
 * Describes a four-stage straight workflow that is registered under the id "generate-guidelines",
 * and shares one instance built on first use. Each stage names its successor by id, and the last
 * one is terminal.
 */
#include "core/workflow/configs/rulebook_flow.hpp"

namespace quenz_brolt::core::workflow::configs {

namespace {

WorkflowConfig build() {
  std::vector<StageDefinition> stages;
  // Guards, requires_folder and swarm are left at their StageFields defaults here and in the
  // stages below.
  stages.emplace_back(StageFields{.id = "01-initialization",
                                  .stage_num = 1,
                                  .fragment = "01-initialization",
                                  .title = "Initialization",
                                  .next_states = {{"default", "02-analyze"}}});
  stages.emplace_back(StageFields{.id = "02-analyze",
                                  .stage_num = 2,
                                  .fragment = "02-analyze",
                                  .title = "Analyze Sources",
                                  .next_states = {{"default", "03-generate"}}});
  stages.emplace_back(StageFields{.id = "03-generate",
                                  .stage_num = 3,
                                  .fragment = "03-generate",
                                  .title = "Generate Guidelines",
                                  .next_states = {{"default", "04-complete"}}});
  // Ends the chain: is_terminal takes the place of next_states, so a stage added after this one
  // needs both changed here.
  stages.emplace_back(StageFields{.id = "04-complete",
                                  .stage_num = 4,
                                  .fragment = "04-complete",
                                  .title = "Complete",
                                  .is_terminal = true});
  // The second argument is the entry stage and repeats the id of the first stage above.
  return WorkflowConfig("generate-guidelines", "01-initialization", std::move(stages),
                        "Generate coding guidelines from corporate documents and reference projects");
}

}  // namespace

const WorkflowConfig& RULEBOOK_FLOW_WORKFLOW() {
  static const WorkflowConfig workflow = build();
  return workflow;
}

}  // namespace quenz_brolt::core::workflow::configs
