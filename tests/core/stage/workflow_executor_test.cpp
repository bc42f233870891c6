/*
 * Checks the executor on its own, without a repository or a runner around it. A test gets an
 * executor for a workflow by name and hands it a context that says what exists. The executor then
 * checks the guards, loads the prompt fragment of the stage, writes the boxes to the given stream
 * and reports success and whether the stage is the last. The context and the building of the next
 * command are tested separately. Expected boxes are compared whole in several tests, so a change
 * to the fixture's prompts or to the box layout shows up here.
 */
#include "core/stage/workflow_executor.hpp"

#include "core/assets/headblock.hpp"
#include "core/assets/templates.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace quenz_brolt::core::stage {
namespace {

const std::filesystem::path FIXTURE = std::filesystem::path(QB_TEST_DATA_DIR) / "stages";

// A context whose folder and state guards pass by their flags.
ExecutionContext ready(const std::string& command, long long stage, long long total) {
  // The numbers are taken as given and not matched to the workflow's table, so a test can ask for
  // a stage that does not exist. The folder need not exist on disk.
  ExecutionContext context{.command = command,
                           .stage_num = stage,
                           .total_stages = total,
                           .feature_dir = "specs/001-auth",
                           .folder_exists = true,
                           .state_exists = true};
  return context;
}

class WorkflowExecutorTest : public ::testing::Test {
 protected:
  // The stage's output and its result.
  std::pair<std::string, StageResult> run(const std::string& command, const std::string& stage_id,
                                          const ExecutionContext& context) {
    // The command must name a workflow with a table, since the executor is used right after the
    // check. ASSERT_TRUE is not possible here because the function returns a value.
    const auto executor = create_executor(command);
    EXPECT_TRUE(executor.has_value());
    std::ostringstream out;
    const StageResult result = executor->execute_stage(stage_id, context, out);
    return {out.str(), result};
  }

  // Points the asset lookup at the fixture tree while a test runs. Tests that load prompts
  // therefore need this fixture, while the plain tests of the context and the tables do without
  // it.
  core::assets::ScopedAssetsBase assets{FIXTURE};
};

// The names that the context owns keep their own values: "other" does not replace the command, and
// state_exists stays false. Comparing the dumped text fixes the order too, with the owned names
// first and the added ones after them.
TEST(ExecutionContextTest, FixedNamesComeFirstAndCannotBeReplaced) {
  ExecutionContext context{.command = "plan", .stage_num = 2, .total_stages = 4};
  context.add("note", "hi");
  context.add("command", "other");
  context.add("state_exists", true);
  context.extra["scope"] = "B";  // set directly, still left out
  EXPECT_EQ(context.to_dict().dump(),
            R"({"command":"plan","stage_num":2,"total_stages":4,"feature_dir":"","feature":"","jira":"",)"
            R"("scope":"A","folder_exists":false,"state_exists":false,"note":"hi"})");
}

// Stages are numbered from 1, so 0 has no stage. A number far beyond 32 bits must give null as
// well, and not be cut down or used as an index.
TEST(CreateExecutorTest, OnlyWorkflowsWithATable) {
  EXPECT_FALSE(create_executor("constitution").has_value());
  EXPECT_FALSE(create_executor("analyze-project").has_value());
  const auto specify = create_executor("specify");
  ASSERT_TRUE(specify.has_value());
  EXPECT_EQ(specify->total_stages(), 6);
  ASSERT_NE(specify->get_stage_by_num(3), nullptr);
  EXPECT_EQ(specify->get_stage_by_num(3)->id, "03-branch-setup");
  EXPECT_EQ(specify->get_stage_by_num(0), nullptr);
  EXPECT_EQ(specify->get_stage_by_num(1LL << 40), nullptr);
}

// No caller's values are passed, so the context alone fills the prompt. It has no stage_id, and
// that placeholder stays in the text as written. In a full run the runner supplies it, and the
// placeholder is filled.
TEST_F(WorkflowExecutorTest, StageBoxFillsThePromptAndNamesTheNextStage) {
  ExecutionContext context = ready("plan", 2, 4);
  context.add("short_name", "auth");
  context.add("note", "hi");
  const auto [out, result] = run("plan", "02-setup", context);
  EXPECT_TRUE(result.success);
  EXPECT_FALSE(result.is_terminal);
  EXPECT_EQ(out, R"(+------------------------------------------------------------------+
| STAGE: 2/4 - Setup                                               |
|                                                                  |
| # Setup                                                          |
|                                                                  |
| command=plan feature_dir=specs/001-auth short_name=auth          |
| stage_id={{stage_id}} note=hi                                    |
|                                                                  |
| Context:                                                         |
|   feature_dir: specs/001-auth                                    |
|                                                                  |
| NEXT: quenz-brolt plan --stage=3 --feature=specs/001-auth        |
+------------------------------------------------------------------+
)");
}

// The caller's values fill what the context lacks (the context wins where
// both have a name, in either case), and the first artifact's template
// follows the stage box.
TEST_F(WorkflowExecutorTest, CallersValuesAndTheTemplateBox) {
  const auto executor = create_executor("plan");
  ASSERT_TRUE(executor.has_value());
  std::string asked_title;
  // The callback gets the parsed head of the fragment. Keeping its title proves that it was
  // called, and for the right stage.
  const stage::PromptValues values = [&](const assets::ParsedHeadblock& parsed) {
    asked_title = parsed.title.value_or("");
    // Only vektan_mode is missing from the context, so it is the one value that shows, as "(none)"
    // in the prompt. The two spellings of feature_dir must both lose, or a caller could redirect
    // the prompt to another folder.
    return PromptFill{.values = Json{{"vektan_mode", "none"}, {"feature_dir", "elsewhere"}, {"FEATURE_DIR", "elsewhere"}}};
  };
  std::ostringstream out;
  const StageResult result = executor->execute_stage("04-design", ready("plan", 4, 4), out, values);
  EXPECT_TRUE(result.success);
  EXPECT_EQ(asked_title, "Design");
  EXPECT_EQ(out.str(), R"(+------------------------------------------------------------------+
| STAGE: 4/4 - Design                                              |
|                                                                  |
| # 04-design                                                      |
|                                                                  |
| Plan step 04-design for specs/001-auth (none).                   |
|                                                                  |
| Context:                                                         |
|   feature_dir: specs/001-auth                                    |
|                                                                  |
| NEXT: Workflow stage complete                                    |
+------------------------------------------------------------------+
+------------------------------------------------------------------+
| STAGE: 4/4 - Design                                              |
|                                                                  |
| Create file: specs/001-auth/design.md                            |
|                                                                  |
| Use this template:                                               |
| ============================================================     |
| # Design: [FEATURE]                                              |
|                                                                  |
| ## Parts                                                         |
|                                                                  |
| ============================================================     |
|                                                                  |
| Fill with:                                                       |
|   feature_dir: specs/001-auth                                    |
|                                                                  |
| NEXT:                                                            |
+------------------------------------------------------------------+
)");
  // A dry run asks for no values and shows no template.
  ExecutionContext dry = ready("plan", 4, 4);
  dry.dry_run = true;
  // Overwrites the title kept from the first run. A call of the callback would set it to "Design"
  // again, so the unchanged text shows that the dry run did not ask.
  asked_title = "not asked";
  std::ostringstream dry_out;
  EXPECT_TRUE(executor->execute_stage("04-design", dry, dry_out, values).success);
  EXPECT_EQ(asked_title, "not asked");
  EXPECT_EQ(dry_out.str().find("Create file:"), std::string::npos);
}

// A step forward adds one to the stage and carries the run's arguments, with names turned into
// options (short_name becomes --short-name), values with blanks quoted and empty ones left out.
// The last stage of a loop returns to stage 1 and raises the count: 3 becomes 4, and a missing
// count becomes 1. For the wiki the priority decides where the run ends, so stage 7 has no
// successor under P1 but goes to 8 under P2.
TEST_F(WorkflowExecutorTest, NextCommand) {
  struct Case {
    const char* command;
    int stage;
    const char* feature_dir;
    const char* arguments;  // the run's arguments, as JSON
    const char* expected;   // none: no next command
  };
  const Case cases[] = {
      {"plan", 1, "", "{}", "quenz-brolt plan --stage=2"},
      {"plan", 1, "specs/my feature", "{}", "quenz-brolt plan --stage=2 --feature='specs/my feature'"},
      {"plan", 4, "specs/001-auth", "{}", nullptr},  // terminal
      // A loop's way back is its next round; the way forward keeps the count.
      {"review", 2, "", "{}", "quenz-brolt review --stage=1 --iterations=1"},
      {"review", 2, "", R"({"iterations": 3, "focus": "security"})",
       "quenz-brolt review --stage=1 --iterations=4 --focus=security"},
      {"review", 1, "", R"({"iterations": 3, "focus": "a b"})",
       "quenz-brolt review --stage=2 --iterations=3 --focus='a b'"},
      // The feature description and the ticket stay behind.
      {"specify", 3, "", R"({"feature": "Users log in", "jira": "X-1", "short_name": "login"})",
       "quenz-brolt specify --stage=4 --short-name=login"},
      {"wikiforge", 1, "", R"({"wiki_dir": "docs/wiki", "priority": "P1"})",
       "quenz-brolt wikiforge --stage=2 --wiki-dir=docs/wiki --priority=P1"},
      {"wikiforge", 1, "", R"({"wiki_dir": ""})", "quenz-brolt wikiforge --stage=2"},
      // Stages 7 and 12 end the P1 and P2 runs; a run that reaches further goes on.
      {"wikiforge", 7, "", R"({"priority": "P1"})", nullptr},
      {"wikiforge", 7, "", "{}", "quenz-brolt wikiforge --stage=8"},
      {"wikiforge", 7, "", R"({"priority": "P2"})", "quenz-brolt wikiforge --stage=8 --priority=P2"},
      {"wikiforge", 12, "", R"({"priority": "P2"})", nullptr},
      {"wikiforge", 12, "", R"({"priority": "p3"})", "quenz-brolt wikiforge --stage=13 --priority=p3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.stage) + " " + c.arguments);
    const auto executor = create_executor(c.command);
    // The stage number is not set in the context, because the stage to continue from is handed to
    // next_command itself. No guard is involved, so the flags for folder and state can stay false.
    ExecutionContext context{.command = c.command, .feature_dir = c.feature_dir};
    context.run_arguments = Json::parse(c.arguments);
    // The stage is dereferenced at once, so a new row must use a number that exists in its
    // workflow.
    const auto next = executor->next_command(*executor->get_stage_by_num(c.stage), context);
    if (c.expected) {
      EXPECT_EQ(next, std::optional<std::string>(c.expected));
    } else {
      EXPECT_FALSE(next.has_value());
    }
  }
}

TEST_F(WorkflowExecutorTest, EveryFailedGuardPrintsItsBox) {
  // The flags for folder and state are left at false, so two guards fail together. The run goes on
  // to the second guard after the first one fails, and both boxes are printed in that order.
  ExecutionContext context{.command = "specify", .stage_num = 6, .total_stages = 6};
  const auto [out, result] = run("specify", "06-complete", context);
  EXPECT_FALSE(result.success);
  // Being the last stage is a property of stage 6 of 6 and does not depend on success. A caller
  // must look at both fields before it treats the workflow as done.
  EXPECT_TRUE(result.is_terminal);
  EXPECT_EQ(out, R"(+------------------------------------------------------------------+
| ERROR: Feature folder not found                                  |
|                                                                  |
| Feature folder must exist before this stage can run.             |
|                                                                  |
| RECOVERY: quenz-brolt create-feature 'feature description'       |
+------------------------------------------------------------------+
+------------------------------------------------------------------+
| ERROR: State not initialized                                     |
|                                                                  |
| State file not found. The feature workflow has not been          |
| initialized.                                                     |
|                                                                  |
| RECOVERY: quenz-brolt create-feature 'feature description'       |
+------------------------------------------------------------------+
)");
}

TEST_F(WorkflowExecutorTest, BodiesOfDryRunsMissingAndBrokenFragments) {
  {
    SCOPED_TRACE("dry run: guards checked, no prompt");
    ExecutionContext context = ready("plan", 4, 4);
    // The guards are still checked, so the context needs its flags set. A fixed line stands in for
    // the prompt, while the line about the next step is printed as usual.
    context.dry_run = true;
    const auto [out, result] = run("plan", "04-design", context);
    EXPECT_TRUE(result.success);
    EXPECT_TRUE(result.is_terminal);
    EXPECT_NE(out.find("| [Dry run - prompt not loaded]"), std::string::npos);
    EXPECT_NE(out.find("| NEXT: Workflow stage complete"), std::string::npos);
  }
  {
    SCOPED_TRACE("no fragment: the stage title and an empty body");
    // The context gives neither a stage number nor a total, yet the box says 3/16, so both come
    // from the workflow's table by way of the stage id. A missing fragment is no failure, and the
    // run can go on to stage 4.
    const auto [out, result] = run("wikiforge", "03-quickstart", ExecutionContext{.command = "wikiforge"});
    EXPECT_TRUE(result.success);
    EXPECT_EQ(out, R"(+------------------------------------------------------------------+
| STAGE: 3/16 - Quick Start Guide                                  |
|                                                                  |
|                                                                  |
|                                                                  |
| NEXT: quenz-brolt wikiforge --stage=4                            |
+------------------------------------------------------------------+
)");
  }
  {
    SCOPED_TRACE("a front matter that cannot be used");
    // Unlike a missing fragment, one that is there but cannot be parsed fails the stage. The
    // recovery names the same stage again, as it can run once the fragment is readable.
    const auto [out, result] = run("wikiforge", "16-summary", ExecutionContext{.command = "wikiforge"});
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.is_terminal);
    EXPECT_NE(out.find("| ERROR: Headblock parse error"), std::string::npos);
    EXPECT_NE(out.find("| Failed to parse headblock for wikiforge stage 16:"), std::string::npos);
    EXPECT_NE(out.find("| RECOVERY: quenz-brolt wikiforge --stage=16"), std::string::npos);
  }
  {
    SCOPED_TRACE("a stage id the workflow does not have");
    // The id decides here, and the number 9 in the context does not help to find a stage.
    // Repeating the call would fail again, so the recovery points to the list of stages instead.
    const auto [out, result] = run("plan", "09-nothing", ready("plan", 9, 4));
    EXPECT_FALSE(result.success);
    EXPECT_NE(out.find("| Stage 09-nothing not found in workflow plan"), std::string::npos);
    EXPECT_NE(out.find("| RECOVERY: quenz-brolt list-stages plan"), std::string::npos);
  }
}

}  // namespace
}  // namespace quenz_brolt::core::stage
