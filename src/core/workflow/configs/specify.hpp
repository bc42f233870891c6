// The specify workflow: a feature idea becomes a specification in six stages.
#pragma once

#include "core/workflow/definitions.hpp"

namespace quenz_brolt::core::workflow::configs {

// Built and validated on first use; one shared instance.
const WorkflowConfig& SPECIFY_WORKFLOW();

}  // namespace quenz_brolt::core::workflow::configs
