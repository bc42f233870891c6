// The understand workflow: an understanding of the code base built file by
// file, then per module, then for the whole project.
#pragma once

#include "core/workflow/definitions.hpp"

namespace quenz_brolt::core::workflow::configs {

// Built and validated on first use; one shared instance.
const WorkflowConfig& UNDERSTAND_WORKFLOW();

}  // namespace quenz_brolt::core::workflow::configs
