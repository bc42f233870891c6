/*
 * Checks a sixteen-stage workflow with priorities, parallel groups, dependencies and swarm
 * settings. The first test compares the table through expect_workflow. The second marks a growing
 * run of stages as completed and checks which ones become ready, a result that follows the
 * dependency lists and not the transitions.
 */
#include "core/workflow/configs/wikiforge.hpp"

#include "table_expect.hpp"

#include <gtest/gtest.h>

namespace quenz_brolt::core::workflow::configs {
namespace {

using testing::ExpectedStage;
using testing::ids_of;
using Ids = std::vector<std::string>;

// Takes the priority early and fills ExpectedStage by name, so the argument order here differs
// from the field order there. Guards and folder flags keep their defaults. Passing no deps means
// there is no list at all, which differs from an empty list when readiness is worked out.
ExpectedStage row(int num, std::string id, std::string title, std::string priority, std::optional<std::string> next,
                  bool terminal, std::optional<std::string> group, std::optional<Ids> deps,
                  std::optional<SwarmFields> swarm = std::nullopt) {
  return {.num = num,
          .id = std::move(id),
          .title = std::move(title),
          .next = std::move(next),
          .terminal = terminal,
          .priority = std::move(priority),
          .group = std::move(group),
          .depends_on = std::move(deps),
          .swarm = std::move(swarm)};
}

TEST(WikiforgeWorkflow, Table) {
  const auto none = std::nullopt;
  // Rows 7 and 12 are terminal yet name a next stage. For them get_next_state must give nothing,
  // while the transition map still lists 08-api and 13-errors.
  const testing::ExpectedWorkflow expected{
      "wikiforge",
      "Generate AI-powered codebase documentation via quenz-vektan MCP",
      "01-check-vektan",
      {
          row(1, "01-check-vektan", "Check quenz-vektan", "P1", "02-business-context", false, none, none),
          row(2, "02-business-context", "Business Context Discovery", "P1", "03-quickstart", false, none, none),
          row(3, "03-quickstart", "Quick Start Guide", "P1", "04-overview", false, "p1-independent",
              Ids{"02-business-context"}),
          row(4, "04-overview", "Codebase Overview", "P1", "05-diagrams", false, "p1-independent",
              Ids{"03-quickstart"}),
          row(5, "05-diagrams", "Visual Diagrams", "P1", "06-flows", false, none, Ids{"04-overview"}),
          row(6, "06-flows", "Flow Documentation", "P1", "07-components", false, none, Ids{"05-diagrams"},
              SwarmFields{"fast", 10, "per_file", "collect", "Document a single application flow"}),
          row(7, "07-components", "Component Documentation", "P1", "08-api", true, none, Ids{"06-flows"},
              SwarmFields{"fast", 10, "per_file", "collect", "Document a single codebase component"}),
          row(8, "08-api", "API Documentation", "P2", "09-models", false, "p2-docs", Ids{"07-components"}),
          row(9, "09-models", "Data Models", "P2", "10-config", false, "p2-docs", Ids{"07-components"}),
          row(10, "10-config", "Configuration Guide", "P2", "11-dependencies", false, "p2-docs",
              Ids{"07-components"}),
          row(11, "11-dependencies", "Dependency Documentation", "P2", "12-decisions", false, "p2-docs",
              Ids{"07-components"}),
          row(12, "12-decisions", "Design Decisions", "P2", "13-errors", true, "p2-docs", Ids{"11-dependencies"}),
          row(13, "13-errors", "Error Handling Patterns", "P3", "14-examples", false, "p3-docs",
              Ids{"08-api", "09-models", "10-config", "11-dependencies", "12-decisions"}),
          row(14, "14-examples", "Usage Examples", "P3", "15-enrichment", false, "p3-docs", Ids{"13-errors"}),
          row(15, "15-enrichment", "Documentation Enrichment", "P3", "16-summary", false, none,
              Ids{"13-errors", "14-examples"},
              SwarmFields{"balanced", 10, "per_file", "collect",
                          "Verify and enrich a single wiki document against source code"}),
          row(16, "16-summary", "Summary", "P3", none, true, none, none),
      }};
  testing::expect_workflow(WIKIFORGE_WORKFLOW(), expected);
  // The levels add up and the query accepts lower case: seven P1 stages plus five P2 stages make
  // 12.
  EXPECT_EQ(WIKIFORGE_WORKFLOW().get_stages_by_priority("p2").size(), 12u);
  // A word that is not one of the three levels gives the whole list.
  EXPECT_EQ(WIKIFORGE_WORKFLOW().get_stages_by_priority("all").size(), 16u);
}

TEST(WikiforgeWorkflow, StagesReadyAsTheWikiGrows) {
  const WorkflowConfig& wf = WIKIFORGE_WORKFLOW();
  // Returns the ids of the first n stages by list position; n must not exceed the stage count,
  // since the index is not checked.
  auto first = [&](int n) {
    std::set<std::string> done;
    for (int i = 0; i < n; ++i) done.insert(wf.stages()[i].id);
    return done;
  };
  struct Case {
    int completed;  // stages 1..n
    Ids ready;
  };
  // With 0 done nothing is ready, because stages 1 and 2 have no dependency list. After 7, stages
  // 8 to 11 open together, as they wait for 07-components alone, while 12 still waits for 11.
  // Stage 13 needs 8 to 12. After 15 just 16-summary is left, and it has no list either.
  const Case cases[] = {
      {0, {}},
      {2, {"03-quickstart"}},
      {7, {"08-api", "09-models", "10-config", "11-dependencies"}},
      {11, {"12-decisions"}},
      {12, {"13-errors"}},
      {15, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids_of(wf.get_executable_stages(first(c.completed))), c.ready) << c.completed;
  }
}

}  // namespace
}  // namespace quenz_brolt::core::workflow::configs
