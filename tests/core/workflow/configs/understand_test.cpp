/*
 * Checks a four-stage workflow whose two middle stages carry swarm settings, using a literal table
 * and expect_workflow, and then asks which stages could start.
 */
#include "core/workflow/configs/understand.hpp"

#include "table_expect.hpp"

#include <gtest/gtest.h>

namespace quenz_brolt::core::workflow::configs {
namespace {

TEST(UnderstandWorkflow, Table) {
  // The two swarm rows name their fields because swarm comes last in the struct; by position they
  // would have to spell out the guards, folder flags, priority, group and dependencies as well.
  const testing::ExpectedWorkflow expected{
      "understand",
      "Build hierarchical codebase understanding and store in AI cache",
      "01-setup",
      {
          {1, "01-setup", "Setup & Discovery", "02-file-analysis"},
          {.num = 2,
           .id = "02-file-analysis",
           .title = "File-Level Analysis",
           .next = "03-module-aggregation",
           .swarm = SwarmFields{"fast", 10, "per_file", "collect",
                                "Analyze single file and store understanding in AI cache"}},
          {.num = 3,
           .id = "03-module-aggregation",
           .title = "Module Aggregation",
           .next = "04-project-synthesis",
           .swarm = SwarmFields{"balanced", 10, "per_module", "aggregate",
                                "Synthesize module-level understanding from file analyses"}},
          {4, "04-project-synthesis", "Project Synthesis", std::nullopt, true},
      }};
  testing::expect_workflow(UNDERSTAND_WORKFLOW(), expected);
  // Swarm settings do not make a stage executable. Readiness goes by depends_on, which none of
  // these rows sets.
  EXPECT_TRUE(UNDERSTAND_WORKFLOW().get_executable_stages({}).empty());
}

}  // namespace
}  // namespace quenz_brolt::core::workflow::configs
