// The registry of the built-in workflow tables, by workflow id.
#pragma once

#include "core/workflow/definitions.hpp"

#include <string_view>

namespace quenz_brolt::core::workflow::configs {

// The built-in workflow with that id (exact text), built on first use; none
// for an id without a table ("analyze-project", "constitution", ...).
const WorkflowConfig* get_workflow(std::string_view workflow_id);

}  // namespace quenz_brolt::core::workflow::configs
