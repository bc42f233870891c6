#include "setup/agent_config.hpp"

#include "descriptions/flow_blurbs.hpp"
#include "setup/launcher_parse.hpp"
#include "setup/toolserver_wiring.hpp"
#include "util/errors.hpp"

#include <gtest/gtest.h>

namespace quenz_brolt::setup {
namespace {

using testing::parse_launcher;

TEST(AgentConfig, SameAgentsAndNamesAsTheMcpTable) {
  const auto agents = AGENT_CONFIG();
  const auto mcp = AGENT_MCP_CONFIG();
  ASSERT_EQ(agents.size(), 15u);
  ASSERT_EQ(mcp.size(), agents.size());
  for (std::size_t i = 0; i < agents.size(); ++i) {
    EXPECT_EQ(agents[i].id, mcp[i].id);
    EXPECT_EQ(agents[i].config.name, mcp[i].config.name) << agents[i].id;
  }
  const std::vector<std::string> ids = get_all_agents();
  EXPECT_EQ(ids.front(), "claude");
  EXPECT_EQ(ids.back(), "q");
}

TEST(AgentConfig, OnlyAgentsWithTheirOwnToolRequireIt) {
  std::vector<std::string> flagged;
  for (const auto& row : AGENT_CONFIG()) {
    if (row.config.requires_cli) flagged.emplace_back(row.id);
  }
  EXPECT_EQ(flagged, (std::vector<std::string>{"claude", "cursor-agent", "opencode", "auggie", "gemini", "qwen",
                                               "codex", "codebuddy", "amp", "q"}));
}

TEST(AgentConfig, LookupsOfAnUnsupportedAgentRaise) {
  EXPECT_EQ(find_agent_config("vim"), nullptr);
  EXPECT_THROW(get_agent_commands_path("vim"), util::KeyError);
  EXPECT_THROW(get_launcher_extension("Claude"), util::KeyError);
  EXPECT_THROW(get_launcher_format(""), util::KeyError);
  EXPECT_EQ(get_agent_commands_path("copilot"), (std::pair<std::string, std::string>{".github", "prompts"}));
  EXPECT_EQ(get_launcher_extension("copilot"), ".prompt.md");
  EXPECT_EQ(get_launcher_format("qwen"), LauncherFormat::Toml);
}

TEST(WorkflowCommands, OrderAndDescriptions) {
  std::vector<std::string> ids;
  for (const auto& command : WORKFLOW_COMMANDS()) {
    ids.emplace_back(command.id);
    const auto* described = descriptions::get_workflow_description(command.id);
    if (command.id == "rapid") {
      EXPECT_EQ(described, nullptr);
      EXPECT_EQ(command.description, "Streamlined workflow for small changes with spec-driven discipline");
    } else {
      ASSERT_NE(described, nullptr) << command.id;
      EXPECT_EQ(command.description, described->short_);
    }
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"constitution", "specify", "clarify", "plan", "tasks", "implement", "tests",
                                           "review", "checklist", "analyze", "analyze-project", "understand",
                                           "sync-docs", "wikiforge", "rapid", "generate-guidelines"}));
}

TEST(LauncherContent, MarkdownGolden) {
  EXPECT_EQ(get_launcher_content("plan", "Create an implementation plan", LauncherFormat::Markdown),
            R"(---
description: "Create an implementation plan"
---

Run the quenz-brolt `plan` workflow, one stage per call.

User input:

$ARGUMENTS

1. In the repository root, run `quenz-brolt plan --json`. When the user input above is not empty, add it as one shell-quoted argument, `--input '<user input>'` (each single quote in it written as `'\''`); never paste it into the command line unquoted. When the quenz-brolt MCP tools are registered, call `quenz_brolt_execute_stage` with `skill` "plan" and the user input as `user_input` instead.
2. The answer is one JSON document: do what its `prompt` says, run the checks of its `pre_validation` and `post_validation`, and keep to its `guardrails`.
3. When the stage's work is done, record the progress with the completion command the answer names.
4. Then make the call that the answer's `next` section names.
)");
}

TEST(LauncherContent, TomlGolden) {
  EXPECT_EQ(get_launcher_content("tasks", "Generate tasks", LauncherFormat::Toml),
            R"(description = "Generate tasks"

prompt = '''
Run the quenz-brolt `tasks` workflow, one stage per call.

User input:

{{args}}

1. In the repository root, run `quenz-brolt tasks --json`. When the user input above is not empty, add it as one shell-quoted argument, `--input '<user input>'` (each single quote in it written as `'\''`); never paste it into the command line unquoted. When the quenz-brolt MCP tools are registered, call `quenz_brolt_execute_stage` with `skill` "tasks" and the user input as `user_input` instead.
2. The answer is one JSON document: do what its `prompt` says, run the checks of its `pre_validation` and `post_validation`, and keep to its `guardrails`.
3. When the stage's work is done, record the progress with the completion command the answer names.
4. Then make the call that the answer's `next` section names.
'''
)");
}

TEST(LauncherContent, EveryLauncherParsesInBothForms) {
  for (const bool toml : {false, true}) {
    const LauncherFormat format = toml ? LauncherFormat::Toml : LauncherFormat::Markdown;
    for (const auto& command : WORKFLOW_COMMANDS()) {
      SCOPED_TRACE(std::string(command.id) + (toml ? " toml" : " markdown"));
      const auto parsed = parse_launcher(get_launcher_content(command.id, command.description, format), toml);
      EXPECT_EQ(parsed.description, command.description);
      EXPECT_NE(parsed.body.find("`quenz-brolt " + std::string(command.id) + " --json`"), std::string::npos);
      EXPECT_NE(parsed.body.find(toml ? "\n{{args}}\n" : "\n$ARGUMENTS\n"), std::string::npos);
    }
  }
}

TEST(LauncherContent, DescriptionsNeedingQuotesStillParse) {
  // YAML and TOML both read characters that a bare value would misread.
  const std::string tricky = "Plan: \"fast\" # not a comment \\ {x} [y] caf\u00e9 'q' '''";
  for (const bool toml : {false, true}) {
    const auto parsed =
        parse_launcher(get_launcher_content("plan", tricky, toml ? LauncherFormat::Toml : LauncherFormat::Markdown), toml);
    EXPECT_EQ(parsed.description, tricky) << (toml ? "toml" : "markdown");
  }
}

}  // namespace
}  // namespace quenz_brolt::setup
