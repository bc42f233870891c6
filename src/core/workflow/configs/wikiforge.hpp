// The wikiforge workflow: a documentation wiki for a whole repository in
// sixteen stages over three priority levels, each level ending in a terminal
// stage (7, 12, 16).
#pragma once

#include "core/workflow/definitions.hpp"

namespace quenz_brolt::core::workflow::configs {

// Built and validated on first use; one shared instance.
const WorkflowConfig& WIKIFORGE_WORKFLOW();

}  // namespace quenz_brolt::core::workflow::configs
