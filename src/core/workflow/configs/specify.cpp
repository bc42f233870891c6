/*
 * Builds the six-stage "specify" workflow as one shared, read-only WorkflowConfig. build() fills a
 * StageFields record per stage, StageDefinition checks it, and the WorkflowConfig constructor then
 * checks that ids are unique and that transition targets exist. The stages form a straight chain
 * of "default" transitions, so the context's scope does not change the route. SPECIFY_WORKFLOW()
 * keeps the result for the life of the program.
 */
#include "core/workflow/configs/specify.hpp"

#include "core/workflow/guards.hpp"

namespace quenz_brolt::core::workflow::configs {

namespace {

// Transitions are plain strings matched against stage ids. Renaming a stage means changing its
// predecessor's next_states too, or the WorkflowConfig constructor throws.
WorkflowConfig build() {
  std::vector<StageDefinition> stages;
  stages.emplace_back(StageFields{.id = "01-initialization",
                                  .stage_num = 1,
                                  .fragment = "01-initialization",
                                  .title = "Initialization",
                                  .next_states = {{"default", "02-input-collection"}}});
  stages.emplace_back(StageFields{.id = "02-input-collection",
                                  .stage_num = 2,
                                  .fragment = "02-input-collection",
                                  .title = "Input Collection",
                                  .next_states = {{"default", "03-branch-setup"}}});
  // This stage is flagged as creating the folder, so its guard asks for a feature and not for a
  // folder. Stages 4 to 6 require the folder and therefore have to come after it.
  stages.emplace_back(StageFields{.id = "03-branch-setup",
                                  .stage_num = 3,
                                  .fragment = "03-branch-setup",
                                  .title = "Branch Setup",
                                  .guards = {requires_feature()},
                                  .next_states = {{"default", "04-generate-spec"}},
                                  .creates_folder = true});
  // Both guards are tested even if the first fails, so a context that fails both gets two
  // failures, the folder one first.
  stages.emplace_back(StageFields{.id = "04-generate-spec",
                                  .stage_num = 4,
                                  .fragment = "04-generate-spec",
                                  .title = "Generate Specification",
                                  .guards = {requires_folder_exists(), requires_state_exists()},
                                  .next_states = {{"default", "05-validate-spec"}},
                                  .requires_folder = true});
  stages.emplace_back(StageFields{.id = "05-validate-spec",
                                  .stage_num = 5,
                                  .fragment = "05-validate-spec",
                                  .title = "Validate Specification",
                                  .guards = {requires_folder_exists(), requires_state_exists()},
                                  .next_states = {{"default", "06-complete"}},
                                  .requires_folder = true});
  // The end of the chain: with no next_states, next_state_beyond_end() answers none here just as
  // get_next_state() does.
  stages.emplace_back(StageFields{.id = "06-complete",
                                  .stage_num = 6,
                                  .fragment = "06-complete",
                                  .title = "Complete",
                                  .guards = {requires_folder_exists(), requires_state_exists()},
                                  .requires_folder = true,
                                  .is_terminal = true});
  return WorkflowConfig("specify", "01-initialization", std::move(stages),
                        "Create feature specifications through structured stages");
}

}  // namespace

const WorkflowConfig& SPECIFY_WORKFLOW() {
  // A function-local static is initialized once, even under concurrent first calls. If build()
  // throws, the next call tries again.
  static const WorkflowConfig workflow = build();
  return workflow;
}

}  // namespace quenz_brolt::core::workflow::configs
