/*
 * Checks a six-stage workflow in two steps. A literal table goes through expect_workflow, which
 * compares the guards by name and order. The second test then runs those guards on hand-made
 * contexts and compares the names that fail.
 */
#include "core/workflow/configs/specify.hpp"

#include "table_expect.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quenz_brolt::core::workflow::configs {
namespace {

using testing::ExpectedWorkflow;

// The order counts, because the table and the failure lists are compared as sequences.
const std::vector<std::string> FEATURE{"requires_folder_exists", "requires_state_exists"};

TEST(SpecifyWorkflow, Table) {
  const ExpectedWorkflow expected{
      "specify",
      "Create feature specifications through structured stages",
      "01-initialization",
      {
          {1, "01-initialization", "Initialization", "02-input-collection"},
          {2, "02-input-collection", "Input Collection", "03-branch-setup"},
          {3, "03-branch-setup", "Branch Setup", "04-generate-spec", false, {"requires_feature"}, false, true},
          {4, "04-generate-spec", "Generate Specification", "05-validate-spec", false, FEATURE, true},
          {5, "05-validate-spec", "Validate Specification", "06-complete", false, FEATURE, true},
          {6, "06-complete", "Complete", std::nullopt, true, FEATURE, true},
      }};
  testing::expect_workflow(SPECIFY_WORKFLOW(), expected);
  // Equal addresses show that repeated calls hand out one shared object, not a fresh table.
  EXPECT_EQ(&SPECIFY_WORKFLOW(), &SPECIFY_WORKFLOW());
}

TEST(SpecifyWorkflow, Guards) {
  const WorkflowConfig& wf = SPECIFY_WORKFLOW();
  // The stage number must exist: an unknown one gives a null pointer, which is dereferenced here.
  auto failed = [&](int num, const Json& context) {
    std::vector<std::string> names;
    for (const auto& f : wf.get_stage_by_num(num)->validate_guards(context)) names.push_back(f.guard.name);
    return names;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(failed(1, Json::object()), Names{});
  EXPECT_EQ(failed(2, Json::object()), Names{});
  EXPECT_EQ(failed(3, Json::object()), Names{"requires_feature"});
  EXPECT_EQ(failed(3, {{"feature", "   "}}), Names{"requires_feature"});
  EXPECT_EQ(failed(3, {{"feature", "dark mode"}}), Names{});
  // The folder is absent from disk, so the folder check and the state check both fail.
  EXPECT_EQ(failed(4, {{"feature_dir", "/nonexistent/specs/001-x"}}), FEATURE);
  EXPECT_EQ(failed(6, Json::object()), FEATURE);
  // With both flags set, the same missing path passes, so the flags replace the look at the disk.
  EXPECT_EQ(failed(4, {{"feature_dir", "/nonexistent/specs/001-x"}, {"folder_exists", true}, {"state_exists", true}}),
            Names{});
  EXPECT_EQ(wf.get_stage("03-branch-setup")->guards[0].recovery_cmd,
            "quenz-brolt specify --feature='your feature description'");
}

}  // namespace
}  // namespace quenz_brolt::core::workflow::configs
