/*
 * Looks up a built-in workflow by its id in a fixed table of accessor functions. The table holds
 * function pointers instead of configs, so a lookup constructs nothing until an id matches.
 */
#include "core/workflow/configs/registry.hpp"

#include "core/workflow/configs/branch_bound.hpp"
#include "core/workflow/configs/rapid.hpp"
#include "core/workflow/configs/rulebook_flow.hpp"
#include "core/workflow/configs/specify.hpp"
#include "core/workflow/configs/understand.hpp"
#include "core/workflow/configs/wikiforge.hpp"

#include <array>
#include <utility>

namespace quenz_brolt::core::workflow::configs {

namespace {

using Accessor = const WorkflowConfig& (*)();

// Only the table asked for is built.
constexpr std::array<std::pair<std::string_view, Accessor>, 14> TABLES{{
    {"specify", &SPECIFY_WORKFLOW},
    {"clarify", &CLARIFY_WORKFLOW},
    {"plan", &PLAN_WORKFLOW},
    {"tasks", &TASKS_WORKFLOW},
    {"implement", &IMPLEMENT_WORKFLOW},
    {"checklist", &CHECKLIST_WORKFLOW},
    {"analyze", &ANALYZE_WORKFLOW},
    {"review", &REVIEW_WORKFLOW},
    {"tests", &TESTS_WORKFLOW},
    {"sync-docs", &SYNC_DOCS_WORKFLOW},
    {"wikiforge", &WIKIFORGE_WORKFLOW},
    {"rapid", &RAPID_WORKFLOW},
    {"understand", &UNDERSTAND_WORKFLOW},
    {"generate-guidelines", &RULEBOOK_FLOW_WORKFLOW},
}};

}  // namespace

const WorkflowConfig* get_workflow(std::string_view workflow_id) {
  for (const auto& [id, accessor] : TABLES) {
    // The accessor's reference is to a static object, so the pointer stays valid after return and
    // the caller must not delete it. The comparison is case-sensitive: "Plan" does not find
    // "plan".
    if (id == workflow_id) return &accessor();
  }
  return nullptr;
}

}  // namespace quenz_brolt::core::workflow::configs
