/*
 * Looks workflows up by id and checks both outcomes: a known id gives the very object its accessor
 * returns, and an unknown one gives null.
 */
#include "core/workflow/configs/registry.hpp"

#include "core/workflow/configs/branch_bound.hpp"
#include "core/workflow/configs/rapid.hpp"
#include "core/workflow/configs/rulebook_flow.hpp"
#include "core/workflow/configs/specify.hpp"
#include "core/workflow/configs/understand.hpp"
#include "core/workflow/configs/wikiforge.hpp"

#include <gtest/gtest.h>

namespace quenz_brolt::core::workflow::configs {
namespace {

TEST(WorkflowRegistry, AnswersEveryBuiltInTableByItsId) {
  // The id need not resemble the accessor: "generate-guidelines" belongs to
  // RULEBOOK_FLOW_WORKFLOW.
  const std::pair<const char*, const WorkflowConfig& (*)()> tables[] = {
      {"specify", SPECIFY_WORKFLOW},     {"clarify", CLARIFY_WORKFLOW},
      {"plan", PLAN_WORKFLOW},           {"tasks", TASKS_WORKFLOW},
      {"implement", IMPLEMENT_WORKFLOW}, {"checklist", CHECKLIST_WORKFLOW},
      {"analyze", ANALYZE_WORKFLOW},     {"review", REVIEW_WORKFLOW},
      {"tests", TESTS_WORKFLOW},         {"sync-docs", SYNC_DOCS_WORKFLOW},
      {"wikiforge", WIKIFORGE_WORKFLOW}, {"rapid", RAPID_WORKFLOW},
      {"understand", UNDERSTAND_WORKFLOW}, {"generate-guidelines", RULEBOOK_FLOW_WORKFLOW},
  };
  for (const auto& [id, accessor] : tables) {
    const WorkflowConfig* wf = get_workflow(id);
    // Fatal because the pointer is dereferenced below.
    ASSERT_NE(wf, nullptr) << id;
    // Compares addresses, so an equal copy of the config would not pass.
    EXPECT_EQ(wf, &accessor()) << id;
    EXPECT_EQ(wf->name(), id);
  }
}

TEST(WorkflowRegistry, NoneForIdsWithoutATable) {
  // Matching is exact: a capital letter, a leading space or an underscore in place of the hyphen
  // must each miss, as must the empty id.
  for (const char* id : {"analyze-project", "constitution", "", "Plan", " plan", "sync_docs", "rulebook_flow"}) {
    EXPECT_EQ(get_workflow(id), nullptr) << id;
  }
}

}  // namespace
}  // namespace quenz_brolt::core::workflow::configs
