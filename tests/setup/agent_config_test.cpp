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

TEST(LauncherContent, ConstitutionGolden) {
  EXPECT_EQ(get_launcher_content("constitution", "Create the constitution", LauncherFormat::Markdown, "${input:request}"),
            R"(---
description: "Create the constitution"
---

Run the quenz-brolt `constitution` workflow, one stage per call.

User input:

${input:request}

1. In the repository root, run `quenz-brolt constitution`. The answer is a text box: do what it says.
2. Stage 2 takes the principles. When the user input above names them, run `quenz-brolt constitution --stage=2 --principles='<user input>'`, the principles as one shell-quoted argument (each single quote in it written as `'\''`); never paste them into the command line unquoted. Otherwise collect them with the user as the box says, or run `quenz-brolt constitution --stage=2 --defaults` for the built-in principles.
3. After each stage, run the command on the box's `NEXT:` line, until the box says the workflow is complete.
)");
}

TEST(LauncherContent, AnalyzeProjectTakesTheUsersTextAsContext) {
  const std::string text = get_launcher_content("analyze-project", "Analyze", LauncherFormat::Markdown);
  EXPECT_NE(text.find("\n1. In the repository root, run `quenz-brolt analyze-project`. When the user input above is "
                      "not empty, add it as one shell-quoted argument, `--context '<user input>'` "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("call `quenz_brolt_execute_stage` with `skill` \"analyze-project\" and the user input as "
                      "`context` instead."),
            std::string::npos);
  EXPECT_EQ(text.find("--json"), std::string::npos);
  EXPECT_EQ(text.find("--input"), std::string::npos);
}

TEST(LauncherContent, ArgumentsPlaceholderPerAgent) {
  EXPECT_EQ(get_launcher_arguments("copilot"), "${input:request}");
  EXPECT_EQ(get_launcher_arguments("claude"), "$ARGUMENTS");
  EXPECT_EQ(get_launcher_arguments("windsurf"), "$ARGUMENTS");
  EXPECT_EQ(get_launcher_arguments("gemini"), "{{args}}");
  EXPECT_THROW(get_launcher_arguments("vim"), util::KeyError);
}

TEST(LauncherContent, EveryLauncherParsesInBothForms) {
  for (const bool toml : {false, true}) {
    const LauncherFormat format = toml ? LauncherFormat::Toml : LauncherFormat::Markdown;
    for (const char* arguments : {"", "${input:request}"}) {
      const std::string placeholder = *arguments != 0 ? arguments : toml ? "{{args}}" : "$ARGUMENTS";
      for (const auto& command : WORKFLOW_COMMANDS()) {
        const std::string id(command.id);
        SCOPED_TRACE(id + (toml ? " toml " : " markdown ") + placeholder);
        const auto parsed =
            parse_launcher(get_launcher_content(command.id, command.description, format, arguments), toml);
        EXPECT_EQ(parsed.description, command.description);
        const bool own_form = id == "constitution" || id == "analyze-project";
        EXPECT_NE(parsed.body.find("`quenz-brolt " + id + (own_form ? "`" : " --json`")), std::string::npos);
        EXPECT_NE(parsed.body.find("\n" + placeholder + "\n"), std::string::npos);
      }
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
