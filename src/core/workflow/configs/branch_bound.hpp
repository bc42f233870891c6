// The nine workflows that follow specify in a feature's life: six linear ones
// that work inside an existing feature folder, and three loop workflows
// (review, tests, sync-docs) bounded only by the iteration guard.
#pragma once

#include "core/workflow/definitions.hpp"

namespace quenz_brolt::core::workflow::configs {

// Each built and validated on first use; one shared instance each.
const WorkflowConfig& CLARIFY_WORKFLOW();
const WorkflowConfig& PLAN_WORKFLOW();
const WorkflowConfig& TASKS_WORKFLOW();
const WorkflowConfig& IMPLEMENT_WORKFLOW();
const WorkflowConfig& CHECKLIST_WORKFLOW();
const WorkflowConfig& ANALYZE_WORKFLOW();
const WorkflowConfig& REVIEW_WORKFLOW();
const WorkflowConfig& TESTS_WORKFLOW();
const WorkflowConfig& SYNC_DOCS_WORKFLOW();

}  // namespace quenz_brolt::core::workflow::configs
