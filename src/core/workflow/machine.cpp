/*
 * Runs one stage's guards on a context and turns their failures into a verdict; an unknown stage
 * is refused with an empty list.
 */
#include "core/workflow/machine.hpp"

namespace quenz_brolt::core::workflow {

ExecutionCheck WorkflowStateMachine::can_execute(std::string_view stage_id, const Json& context) const {
  const StageDefinition* stage = config_->get_stage(stage_id);
  if (stage == nullptr) return {false, {}};
  std::vector<GuardFailure> failures = stage->validate_guards(context);
  // Taken before the list is moved into the result.
  const bool allowed = failures.empty();
  return {allowed, std::move(failures)};
}

}  // namespace quenz_brolt::core::workflow
