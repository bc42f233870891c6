/*
 * Checks a four-stage workflow by handing a literal table of rows to expect_workflow, then asks
 * which stages could start.
 */
#include "core/workflow/configs/rulebook_flow.hpp"

#include "table_expect.hpp"

#include <gtest/gtest.h>

namespace quenz_brolt::core::workflow::configs {
namespace {

TEST(RulebookFlowWorkflow, Table) {
  const testing::ExpectedWorkflow expected{
      "generate-guidelines",
      "Generate coding guidelines from corporate documents and reference projects",
      "01-initialization",
      {
          {1, "01-initialization", "Initialization", "02-analyze"},
          {2, "02-analyze", "Analyze Sources", "03-generate"},
          {3, "03-generate", "Generate Guidelines", "04-complete"},
          {4, "04-complete", "Complete", std::nullopt, true},
      }};
  testing::expect_workflow(RULEBOOK_FLOW_WORKFLOW(), expected);
  // No row sets depends_on, and a stage without a dependency list is not offered as executable,
  // even with nothing completed.
  EXPECT_TRUE(RULEBOOK_FLOW_WORKFLOW().get_executable_stages({}).empty());
}

}  // namespace
}  // namespace quenz_brolt::core::workflow::configs
