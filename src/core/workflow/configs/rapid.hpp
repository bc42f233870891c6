// The rapid workflow: one session for a small change in five stages.
#pragma once

#include "core/workflow/definitions.hpp"

namespace quenz_brolt::core::workflow::configs {

// Built and validated on first use; one shared instance.
const WorkflowConfig& RAPID_WORKFLOW();

}  // namespace quenz_brolt::core::workflow::configs
