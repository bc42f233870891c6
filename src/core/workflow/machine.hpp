// The guard pass of one stage of a workflow.
#pragma once

#include "core/workflow/definitions.hpp"

#include <string_view>
#include <vector>

namespace quenz_brolt::core::workflow {

struct ExecutionCheck {
  bool allowed = false;
  std::vector<GuardFailure> failures;  // in the stage's guard order
};

class WorkflowStateMachine {
 public:
  // Keeps a reference: the workflow must outlive the machine.
  explicit WorkflowStateMachine(const WorkflowConfig& config) : config_(&config) {}
  explicit WorkflowStateMachine(const WorkflowConfig&& config) = delete;

  const WorkflowConfig& config() const { return *config_; }

  // Tests every guard of the stage against the context: allowed when none
  // fails. A stage id the workflow does not have is not allowed and has no
  // failures.
  ExecutionCheck can_execute(std::string_view stage_id, const Json& context) const;

 private:
  const WorkflowConfig* config_;
};

}  // namespace quenz_brolt::core::workflow
