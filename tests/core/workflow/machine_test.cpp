/*
 * Checks whether a workflow stage may run for a given JSON context. A two-stage workflow is built
 * in code, its second stage guarded by two key lookups, and a table of stages and contexts goes
 * through can_execute. Each case compares both the verdict and the list of failures, so the order
 * of the guards is pinned too.
 */
#include "core/workflow/machine.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quenz_brolt::core::workflow {
namespace {

// The lambda captures key by copy because the argument is a temporary that is gone before the
// guard runs. needs("x") gives the name "needs_x", the message "needs x" and the recovery command
// "add x".
Guard needs(const std::string& key) {
  return Guard{"needs_" + key, [key](const Json& c) { return c.contains(key); }, "Missing", "needs " + key,
               "add " + key};
}

WorkflowConfig guarded_workflow() {
  std::vector<StageDefinition> stages;
  stages.emplace_back(StageFields{.id = "01-open", .stage_num = 1, .fragment = "01-open", .title = "Open",
                                  .next_states = {{"default", "02-shut"}}});
  stages.emplace_back(StageFields{
      .id = "02-shut", .stage_num = 2, .fragment = "02-shut", .title = "Shut", .guards = {needs("x"), needs("y")}});
  return WorkflowConfig("w", "01-open", std::move(stages));
}

TEST(WorkflowStateMachine, CanExecute) {
  const WorkflowConfig wf = guarded_workflow();
  const WorkflowStateMachine machine(wf);
  struct Case {
    const char* label;
    const char* stage;
    Json context;
    bool allowed;
    std::vector<std::string> failed;  // "name: message"
  };
  const Case cases[] = {
      {"a stage without guards", "01-open", Json::object(), true, {}},
      {"every guard holds", "02-shut", {{"x", 1}, {"y", 2}}, true, {}},
      {"failures in guard order", "02-shut", Json::object(), false, {"needs_x: needs x", "needs_y: needs y"}},
      {"one failure", "02-shut", {{"x", 1}}, false, {"needs_y: needs y"}},
      {"an unknown stage may not run", "03-gone", Json::object(), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ExecutionCheck check = machine.can_execute(c.stage, c.context);
    EXPECT_EQ(check.allowed, c.allowed);
    std::vector<std::string> failed;
    for (const auto& f : check.failures) {
      failed.push_back(f.guard.name + ": " + f.message);
      // substr(6) drops the six characters of "needs_", so "needs_y" must come with the recovery
      // command "add y".
      EXPECT_EQ(f.guard.recovery_cmd, "add " + f.guard.name.substr(6));
    }
    EXPECT_EQ(failed, c.failed);
  }
}

}  // namespace
}  // namespace quenz_brolt::core::workflow
