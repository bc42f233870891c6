// The generate-guidelines workflow: coding guidelines from corporate
// documents and reference projects, in four stages.
#pragma once

#include "core/workflow/definitions.hpp"

namespace quenz_brolt::core::workflow::configs {

// Built and validated on first use; one shared instance.
const WorkflowConfig& RULEBOOK_FLOW_WORKFLOW();

}  // namespace quenz_brolt::core::workflow::configs
