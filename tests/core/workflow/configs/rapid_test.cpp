/*
 * Compares the rapid workflow with a literal five-stage expectation, using the same helper as the
 * other table tests, and checks that an empty argument yields no executable stages.
 */
#include "core/workflow/configs/rapid.hpp"

#include "table_expect.hpp"

#include <gtest/gtest.h>

namespace quenz_brolt::core::workflow::configs {
namespace {

TEST(RapidWorkflow, Table) {
  // The rows set neither guards nor a folder requirement, so those stay at their defaults. Only
  // the fifth stage is terminal, and it leaves next unset; the fourth and fifth also expect swarm
  // settings.
  const testing::ExpectedWorkflow expected{
      "rapid",
      "Streamlined workflow for small changes with spec-driven discipline",
      "01-gate-analyze",
      {
          {1, "01-gate-analyze", "Gate & Analyze", "02-spec-clarify"},
          {2, "02-spec-clarify", "Spec & Clarify", "03-plan-tasks"},
          {3, "03-plan-tasks", "Plan & Tasks", "04-implement-test"},
          {.num = 4,
           .id = "04-implement-test",
           .title = "Implement & Test",
           .next = "05-review-summary",
           .swarm = SwarmFields{"balanced", 5, "per_concern", "collect",
                                "Independent implementation tasks from rapid workflow plan"}},
          {.num = 5,
           .id = "05-review-summary",
           .title = "Review & Summary",
           .terminal = true,
           .swarm = SwarmFields{"fast", 5, "per_file", "aggregate", "Review single changed file for issues"}},
      }};
  testing::expect_workflow(RAPID_WORKFLOW(), expected);
  EXPECT_TRUE(RAPID_WORKFLOW().get_executable_stages({}).empty());
}

}  // namespace
}  // namespace quenz_brolt::core::workflow::configs
