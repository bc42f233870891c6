/*
 * Builds the four-stage "understand" workflow as one shared, read-only WorkflowConfig. The stages
 * run in a straight chain, and the two middle ones carry SwarmConfig hints for splitting their
 * work, first per file and then per module. Bad hints throw while build() runs, before a
 * WorkflowConfig exists.
 */
#include "core/workflow/configs/understand.hpp"

namespace quenz_brolt::core::workflow::configs {

namespace {

WorkflowConfig build() {
  std::vector<StageDefinition> stages;
  // None of the four stages sets guards or folder flags, so validate_guards() answers an empty
  // list for them in any context.
  stages.emplace_back(StageFields{.id = "01-setup",
                                  .stage_num = 1,
                                  .fragment = "01-setup",
                                  .title = "Setup & Discovery",
                                  .next_states = {{"default", "02-file-analysis"}}});
  // Filled by position: tier, max_agents, fan_out_by, merge_strategy, description. Swapping two of
  // the strings still compiles, but a value outside its allowed list makes the constructor throw.
  SwarmConfig file_hints(
      {"fast", 10, "per_file", "collect", "Analyze single file and store understanding in AI cache"});
  stages.emplace_back(StageFields{.id = "02-file-analysis",
                                  .stage_num = 2,
                                  .fragment = "02-file-analysis",
                                  .title = "File-Level Analysis",
                                  .next_states = {{"default", "03-module-aggregation"}},
                                  .swarm = std::move(file_hints)});
  // Merges with "aggregate" where the file stage uses "collect"; both must appear in
  // VALID_MERGE_STRATEGIES.
  SwarmConfig module_hints({"balanced", 10, "per_module", "aggregate",
                            "Synthesize module-level understanding from file analyses"});
  stages.emplace_back(StageFields{.id = "03-module-aggregation",
                                  .stage_num = 3,
                                  .fragment = "03-module-aggregation",
                                  .title = "Module Aggregation",
                                  .next_states = {{"default", "04-project-synthesis"}},
                                  .swarm = std::move(module_hints)});
  stages.emplace_back(StageFields{.id = "04-project-synthesis",
                                  .stage_num = 4,
                                  .fragment = "04-project-synthesis",
                                  .title = "Project Synthesis",
                                  .is_terminal = true});
  return WorkflowConfig("understand", "01-setup", std::move(stages),
                        "Build hierarchical codebase understanding and store in AI cache");
}

}  // namespace

const WorkflowConfig& UNDERSTAND_WORKFLOW() {
  // Later calls return a reference to this same object, so stage pointers taken from it stay valid
  // until the program's static objects are destroyed.
  static const WorkflowConfig workflow = build();
  return workflow;
}

}  // namespace quenz_brolt::core::workflow::configs
