/*
 * Tests pin the agent table, the workflow command table and the launcher text that carries a
 * command to an agent. The lookups decide the folder, file name, format and call for an agent id,
 * while the content builder turns a command id, description, format and optional placeholder into
 * one complete text. Full-text comparisons fix that output for selected commands, and substring
 * checks cover commands whose steps differ. Later cases feed generated text back through
 * parse_launcher or into the request type of the tool server, so wording and consumers have to
 * agree. The cases share no mutable state and can run in any order.
 */
#include "setup/agent_config.hpp"

#include "core/answer/ask_model.hpp"
#include "descriptions/flow_blurbs.hpp"
#include "setup/launcher_parse.hpp"
#include "setup/toolserver_wiring.hpp"
#include "util/errors.hpp"
#include "util/regex.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quenz_brolt::setup {
namespace {

using testing::parse_launcher;

// Rows are paired by index, so both tables must keep the same order as well as the same ids and
// names. The size checks are assertions because the loop indexes the second table with the first
// one's bounds; a shorter table would otherwise be read past its end.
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

// The expected list is compared as a vector, so it follows table order: ten of the fifteen agents
// carry the flag, and moving a row can fail this case even when no flag changed.
TEST(AgentConfig, OnlyAgentsWithTheirOwnToolRequireIt) {
  std::vector<std::string> flagged;
  for (const auto& row : AGENT_CONFIG()) {
    if (row.config.requires_cli) flagged.emplace_back(row.id);
  }
  EXPECT_EQ(flagged, (std::vector<std::string>{"claude", "cursor-agent", "opencode", "auggie", "gemini", "qwen",
                                               "codex", "codebuddy", "amp", "q"}));
}

// An unknown id has two outcomes: find_agent_config reports it with a null pointer, while the get_
// functions throw KeyError. Ids match by exact case, so "Claude" is as unknown as "vim", and the
// empty string gets no default. The copilot lines show the same lookups succeeding for a known id.
TEST(AgentConfig, LookupsOfAnUnsupportedAgentRaise) {
  EXPECT_EQ(find_agent_config("vim"), nullptr);
  EXPECT_THROW(get_agent_commands_path("vim"), util::KeyError);
  EXPECT_THROW(get_launcher_extension("Claude"), util::KeyError);
  EXPECT_THROW(get_launcher_format(""), util::KeyError);
  EXPECT_THROW(get_launcher_file("vim", "plan"), util::KeyError);
  EXPECT_EQ(get_agent_commands_path("copilot"), (std::pair<std::string, std::string>{".github", "prompts"}));
  EXPECT_EQ(get_launcher_extension("copilot"), ".prompt.md");
}

TEST(AgentConfig, WhereEachAgentReadsItsLaunchers) {
  // One row describes where the plan launcher of an agent lives and how it is invoked. The skill
  // row differs from the others: its file sits in a folder of its own, its name uses a hyphen
  // instead of a dot, and its call has no leading slash.
  struct Case {
    const char* agent;
    const char* folder;
    LauncherFormat format;
    const char* file;  // of the plan command
    const char* call;
  };
  const Case cases[] = {
      {"claude", ".claude/commands", LauncherFormat::Markdown, "quenz-brolt.plan.md", "/quenz-brolt.plan"},
      {"copilot", ".github/prompts", LauncherFormat::Markdown, "quenz-brolt.plan.prompt.md", "/quenz-brolt.plan"},
      {"gemini", ".gemini/commands", LauncherFormat::Toml, "quenz-brolt.plan.toml", "/quenz-brolt.plan"},
      {"qwen", ".qwen/commands", LauncherFormat::Markdown, "quenz-brolt.plan.md", "/quenz-brolt.plan"},
      {"codex", ".agents/skills", LauncherFormat::Skill, "quenz-brolt-plan/SKILL.md", "quenz-brolt-plan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    // The path comes back as two parts without a separator, so ".claude" and "commands" are joined
    // here to give ".claude/commands".
    const auto [folder, subfolder] = get_agent_commands_path(c.agent);
    EXPECT_EQ(folder + "/" + subfolder, c.folder);
    EXPECT_EQ(get_launcher_format(c.agent), c.format);
    EXPECT_TRUE(writes_launchers(c.agent));
    EXPECT_EQ(get_launcher_file(c.agent, "plan"), c.file);
    EXPECT_EQ(get_launcher_call(c.agent, "plan"), c.call);
  }
  // Amazon Q reads saved prompts only from the home folder.
  EXPECT_EQ(get_launcher_format("q"), LauncherFormat::None);
  // An agent can be in the table and still get no launcher files; its format is then None, and the
  // lookup returns normally instead of throwing.
  EXPECT_FALSE(writes_launchers("q"));
}

TEST(WorkflowCommands, OrderAndDescriptions) {
  std::vector<std::string> ids;
  for (const auto& command : WORKFLOW_COMMANDS()) {
    ids.emplace_back(command.id);
    // Descriptions come from a separate table that has no entry for "rapid", so that command's
    // text is pinned literally. The other commands must repeat the short description found there,
    // and the null check has to stop the test before the pointer is dereferenced.
    const auto* described = descriptions::get_workflow_description(command.id);
    if (command.id == "rapid") {
      EXPECT_EQ(described, nullptr);
      EXPECT_EQ(command.description, "Streamlined workflow for small changes with spec-driven discipline");
    } else {
      ASSERT_NE(described, nullptr) << command.id;
      EXPECT_EQ(command.description, described->short_);
    }
  }
  // Order matters in this comparison, so adding, removing or moving a workflow command means
  // updating this list of sixteen ids.
  EXPECT_EQ(ids, (std::vector<std::string>{"constitution", "specify", "clarify", "plan", "tasks", "implement", "tests",
                                           "review", "checklist", "analyze", "analyze-project", "understand",
                                           "sync-docs", "wikiforge", "rapid", "generate-guidelines"}));
}

// The comparison is exact, including blank lines and the final newline. The raw string starts with
// the front matter dashes straight after the parenthesis, because a newline there would become
// part of the expected text. With no fourth argument, Markdown falls back to $ARGUMENTS.
TEST(LauncherContent, MarkdownGolden) {
  EXPECT_EQ(get_launcher_content("plan", "Create an implementation plan", LauncherFormat::Markdown),
            R"(---
description: "Create an implementation plan"
---

Run the quenz-brolt `plan` workflow, one stage per call.

User input:

$ARGUMENTS

1. In the repository root, run `quenz-brolt plan --json`. When the user input above is not empty, add it as one shell-quoted argument, `--input '<user input>'` (each single quote in it written as `'\''`); never paste it into the command line unquoted. When the quenz-brolt MCP tools are registered, call `quenz_brolt_execute_stage` with `skill` "plan", `stage` 1 (to continue a run, the stage number its last answer's `next` names) and the user input as `user_input` instead.
2. The answer is one JSON document: do what its `prompt` says, run the checks of its `pre_validation` and `post_validation`, and keep to its `guardrails`.
3. When the stage's work is done, record the progress with the completion command the answer names.
4. Then make the call that the answer's `next` section names.
)");
}

// The prompt is a TOML literal string, which processes no escapes, so the backslash in the quoting
// advice stays as written. That advice has at most two single quotes in a row, so it can't close
// the ''' delimiter early. The default placeholder in this format is {{args}}.
TEST(LauncherContent, TomlGolden) {
  EXPECT_EQ(get_launcher_content("tasks", "Generate tasks", LauncherFormat::Toml),
            R"(description = "Generate tasks"

prompt = '''
Run the quenz-brolt `tasks` workflow, one stage per call.

User input:

{{args}}

1. In the repository root, run `quenz-brolt tasks --json`. When the user input above is not empty, add it as one shell-quoted argument, `--input '<user input>'` (each single quote in it written as `'\''`); never paste it into the command line unquoted. When the quenz-brolt MCP tools are registered, call `quenz_brolt_execute_stage` with `skill` "tasks", `stage` 1 (to continue a run, the stage number its last answer's `next` names) and the user input as `user_input` instead.
2. The answer is one JSON document: do what its `prompt` says, run the checks of its `pre_validation` and `post_validation`, and keep to its `guardrails`.
3. When the stage's work is done, record the progress with the completion command the answer names.
4. Then make the call that the answer's `next` section names.
'''
)");
}

// This workflow has its own body: three steps instead of four, no --json and no tool-server call,
// with the user's text going to --principles at stage 2. The fourth argument replaces the default
// placeholder.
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

// The skill form adds a name line to the front matter, and its value equals the folder in
// "quenz-brolt-plan/SKILL.md". Where other forms hold a placeholder to be substituted, this one
// holds a plain sentence.
TEST(LauncherContent, SkillGolden) {
  EXPECT_EQ(get_launcher_content("plan", "Create an implementation plan", LauncherFormat::Skill),
            R"(---
name: quenz-brolt-plan
description: "Create an implementation plan"
---

Run the quenz-brolt `plan` workflow, one stage per call.

User input:

(the user's request that called for this skill, if any)

1. In the repository root, run `quenz-brolt plan --json`. When the user input above is not empty, add it as one shell-quoted argument, `--input '<user input>'` (each single quote in it written as `'\''`); never paste it into the command line unquoted. When the quenz-brolt MCP tools are registered, call `quenz_brolt_execute_stage` with `skill` "plan", `stage` 1 (to continue a run, the stage number its last answer's `next` names) and the user input as `user_input` instead.
2. The answer is one JSON document: do what its `prompt` says, run the checks of its `pre_validation` and `post_validation`, and keep to its `guardrails`.
3. When the stage's work is done, record the progress with the completion command the answer names.
4. Then make the call that the answer's `next` section names.
)");
}

// The specify launcher separates two situations: a new request names stage 1 explicitly, while a
// run without input omits the stage and continues the current branch's feature. The leading
// newline in the first search ties the text to the start of step 1.
TEST(LauncherContent, ANewFeatureRequestStartsAtStageOneFromTheDefaultBranch) {
  const std::string text = get_launcher_content("specify", "Specify", LauncherFormat::Markdown);
  EXPECT_NE(text.find("\n1. A new feature request starts a new feature at stage 1, from the default branch. When the "
                      "user input above is one, check out the default branch; then, in the repository root, run "
                      "`quenz-brolt specify --stage=1 --json` and add it as one shell-quoted argument, "
                      "`--input '<user input>'` "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Without user input, run `quenz-brolt specify --json` to continue the feature of the current "
                      "branch."),
            std::string::npos);
}

// The tool-server call each launcher names is one the server accepts.
TEST(LauncherContent, TheToolCallNamesASkillAndAStage) {
  // The three groups capture the skill, the stage and the name of the parameter that takes the
  // user's text. For plan they are "plan", "1" and "user_input"; for analyze-project the last one
  // is "context".
  const util::Regex call("call `quenz_brolt_execute_stage` with `skill` \"([a-z-]+)\", `stage` ([0-9]+) .* as `([a-z_]+)`");
  for (const auto& command : WORKFLOW_COMMANDS()) {
    const std::string id(command.id);
    SCOPED_TRACE(id);
    const std::string text = get_launcher_content(command.id, command.description, LauncherFormat::Markdown);
    const auto m = call.search(text);
    if (id == "constitution") {
      EXPECT_FALSE(m) << "its answers are boxes of the command line";
      continue;
    }
    // The match has to exist before its groups are read, so a failure here ends the test.
    ASSERT_TRUE(m) << text;
    EXPECT_EQ(m->group(1), id);
    util::Json params = util::Json::object();
    params["skill"] = m->group(1);
    // The captured digits become a JSON integer, not a string, before the request is parsed.
    params["stage"] = std::stoll(std::string(m->group(2)));
    // The key is taken from the launcher text itself, so a parameter name that appears there is
    // the one handed to from_mcp_params; an exception from that call also fails the test.
    params[std::string(m->group(3))] = "Users can multiply numbers";
    const auto request = core::answer::SkillRequest::from_mcp_params(params);
    EXPECT_EQ(request.skill, id);
  }
}

TEST(LauncherContent, AnalyzeProjectTakesTheUsersTextAsContext) {
  const std::string text = get_launcher_content("analyze-project", "Analyze", LauncherFormat::Markdown);
  EXPECT_NE(text.find("\n1. In the repository root, run `quenz-brolt analyze-project`. When the user input above is "
                      "not empty, add it as one shell-quoted argument, `--context '<user input>'` "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("call `quenz_brolt_execute_stage` with `skill` \"analyze-project\", `stage` 1 (to continue a "
                      "run, the stage number its last answer's `next` names) and the user input as `context` instead."),
            std::string::npos);
  // The whole text is searched, so neither option may appear even in a later step; this command
  // passes the user's words through --context.
  EXPECT_EQ(text.find("--json"), std::string::npos);
  EXPECT_EQ(text.find("--input"), std::string::npos);
}

TEST(LauncherContent, ArgumentsPlaceholderPerAgent) {
  EXPECT_EQ(get_launcher_arguments("copilot"), "${input:request}");
  EXPECT_EQ(get_launcher_arguments("claude"), "$ARGUMENTS");
  EXPECT_EQ(get_launcher_arguments("windsurf"), "$ARGUMENTS");
  EXPECT_EQ(get_launcher_arguments("gemini"), "{{args}}");
  EXPECT_EQ(get_launcher_arguments("qwen"), "$ARGUMENTS");
  // An empty result means the agent has no placeholder of its own, and the content builder then
  // uses the default of the format, which for a skill is the parenthesised sentence.
  EXPECT_EQ(get_launcher_arguments("codex"), "");
  EXPECT_THROW(get_launcher_arguments("vim"), util::KeyError);
}

// Three formats, two placeholder choices and sixteen commands give 96 launchers, each parsed back
// and checked field by field.
TEST(LauncherContent, EveryLauncherParsesInEachForm) {
  for (const LauncherFormat format : {LauncherFormat::Markdown, LauncherFormat::Toml, LauncherFormat::Skill}) {
    const bool toml = format == LauncherFormat::Toml;
    for (const char* arguments : {"", "${input:request}"}) {
      // An explicit placeholder wins over the format; only an empty one selects the format's
      // default. So "${input:request}" is expected even in TOML, where the default would be
      // {{args}}.
      const std::string placeholder = *arguments != 0                  ? arguments
                                      : toml                           ? "{{args}}"
                                      : format == LauncherFormat::Skill ? "(the user's request that called for this skill, if any)"
                                                                       : "$ARGUMENTS";
      for (const auto& command : WORKFLOW_COMMANDS()) {
        const std::string id(command.id);
        SCOPED_TRACE(id + " " + std::to_string(static_cast<int>(format)) + " " + placeholder);
        const auto parsed =
            parse_launcher(get_launcher_content(command.id, command.description, format, arguments), toml);
        EXPECT_EQ(parsed.description, command.description);
        // Only the skill form carries a name, so the parser must report an empty one for Markdown
        // and TOML.
        EXPECT_EQ(parsed.name, format == LauncherFormat::Skill ? "quenz-brolt-" + id : "");
        // These two commands are run without --json, so the backtick closes right after the id:
        // `quenz-brolt constitution` against `quenz-brolt plan --json`. For specify the match
        // comes from its sentence about running without user input, since its first command has
        // --stage=1 in between.
        const bool own_form = id == "constitution" || id == "analyze-project";
        EXPECT_NE(parsed.body.find("`quenz-brolt " + id + (own_form ? "`" : " --json`")), std::string::npos);
        // Newlines on both sides require the placeholder to stand alone on its line.
        EXPECT_NE(parsed.body.find("\n" + placeholder + "\n"), std::string::npos);
      }
    }
  }
}

// The sample mixes a colon followed by a space, a hash after a space, double quotes, a backslash,
// brackets, a non-ASCII letter and three single quotes. The description is written inside double
// quotes in both formats, so the inner double quotes and the backslash must be escaped on writing
// and restored on parsing for the round trip to give the same string.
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
