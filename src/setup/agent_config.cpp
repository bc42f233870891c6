#include "setup/agent_config.hpp"

#include "descriptions/flow_blurbs.hpp"
#include "util/errors.hpp"
#include "util/json_text.hpp"

namespace quenz_brolt::setup {

namespace {

using enum LauncherFormat;

constexpr AgentConfigRow AGENTS[] = {
    {"claude", {"Claude Code", ".claude", "commands", ".md", Markdown, true}},
    {"cursor-agent", {"Cursor", ".cursor", "commands", ".md", Markdown, true}},
    {"windsurf", {"Windsurf", ".windsurf", "workflows", ".md", Markdown, false}},
    {"copilot", {"GitHub Copilot", ".github", "prompts", ".prompt.md", Markdown, false}},
    {"opencode", {"OpenCode", ".opencode", "commands", ".md", Markdown, true}},
    {"kilocode", {"Kilo Code", ".kilocode", "workflows", ".md", Markdown, false}},
    {"auggie", {"Auggie", ".augment", "commands", ".md", Markdown, true}},
    {"antigravity", {"Google Antigravity", ".agent", "workflows", ".md", Markdown, false}},
    {"gemini", {"Gemini CLI", ".gemini", "commands", ".toml", Toml, true}},
    {"qwen", {"Qwen Code", ".qwen", "commands", ".md", Markdown, true}},
    // Codex reads no project prompt folder; project workflows are skills.
    {"codex", {"Codex CLI", ".agents", "skills", "", Skill, true}},
    {"roo", {"Roo Code", ".roo", "commands", ".md", Markdown, false}},
    {"codebuddy", {"CodeBuddy", ".codebuddy", "commands", ".md", Markdown, true}},
    {"amp", {"Amp", ".agents", "commands", ".md", Markdown, true}},
    // Amazon Q reads saved prompts only from the user's home folder.
    {"q", {"Amazon Q", "", "", "", None, true}},
};

// The workflow description table has no entry for rapid.
constexpr std::string_view RAPID_DESCRIPTION = "Streamlined workflow for small changes with spec-driven discipline";

const AgentConfig& agent_or_throw(std::string_view agent) {
  const AgentConfig* config = find_agent_config(agent);
  if (config == nullptr) throw util::KeyError("Unknown agent: " + std::string(agent));
  return *config;
}

// How a launcher asks for the user's text on the command line.
std::string quoted_input_rule(std::string_view option) {
  return "add it as one shell-quoted argument, `" + std::string(option) +
         " '<user input>'` (each single quote in it written as `'\\''`); never paste it into the command line "
         "unquoted.";
}

// The tool-server call of a workflow: a new run starts at stage 1.
std::string tool_call(const std::string& cmd, std::string_view input_param) {
  return " When the quenz-brolt MCP tools are registered, call `quenz_brolt_execute_stage` with `skill` \"" + cmd +
         "\", `stage` 1 (to continue a run, the stage number its last answer's `next` names) and the user input as `" +
         std::string(input_param) + "` instead.";
}

// The numbered steps: how to call the command, then how to follow its answer.
std::string launcher_steps(const std::string& cmd) {
  std::string steps;
  if (cmd == "constitution") {
    // Its answers are stage boxes; stage 2 takes the principles.
    steps += "1. In the repository root, run `quenz-brolt constitution`. The answer is a text box: do what it says.\n";
    steps += "2. Stage 2 takes the principles. When the user input above names them, run "
             "`quenz-brolt constitution --stage=2 --principles='<user input>'`, the principles as one shell-quoted "
             "argument (each single quote in it written as `'\\''`); never paste them into the command line "
             "unquoted. Otherwise collect them with the user as the box says, or run "
             "`quenz-brolt constitution --stage=2 --defaults` for the built-in principles.\n";
    steps += "3. After each stage, run the command on the box's `NEXT:` line, until the box says the workflow is "
             "complete.\n";
    return steps;
  }
  if (cmd == "analyze-project") {
    // Answers in JSON by default; the user's text is context for the analysis.
    steps += "1. In the repository root, run `quenz-brolt analyze-project`. When the user input above is not empty, " +
             quoted_input_rule("--context") + tool_call(cmd, "context") + "\n";
  } else if (cmd == "specify") {
    // A request after a finished feature would otherwise continue the old one.
    steps += "1. A new feature request starts a new feature at stage 1, from the default branch. When the user "
             "input above is one, check out the default branch; then, in the repository root, run "
             "`quenz-brolt specify --stage=1 --json` and " +
             quoted_input_rule("--input") +
             " Without user input, run `quenz-brolt specify --json` to continue the feature of the current branch." +
             tool_call(cmd, "user_input") + "\n";
  } else {
    steps += "1. In the repository root, run `quenz-brolt " + cmd + " --json`. When the user input above is not empty, " +
             quoted_input_rule("--input") + tool_call(cmd, "user_input") + "\n";
  }
  steps += "2. The answer is one JSON document: do what its `prompt` says, run the checks of its "
           "`pre_validation` and `post_validation`, and keep to its `guardrails`.\n";
  steps += "3. When the stage's work is done, record the progress with the completion command the answer names.\n";
  steps += "4. Then make the call that the answer's `next` section names.\n";
  return steps;
}

// What every launcher tells the agent; `args` is the agent's placeholder
// for the text the user typed after the slash command.
std::string launcher_body(std::string_view command, std::string_view args) {
  const std::string cmd(command);
  return "Run the quenz-brolt `" + cmd + "` workflow, one stage per call.\n\nUser input:\n\n" + std::string(args) +
         "\n\n" + launcher_steps(cmd);
}

// A skill has no placeholder: the request is the user's message that called it.
constexpr std::string_view SKILL_INPUT = "(the user's request that called for this skill, if any)";

}  // namespace

std::span<const AgentConfigRow> AGENT_CONFIG() { return AGENTS; }

const AgentConfig* find_agent_config(std::string_view agent) {
  for (const auto& row : AGENTS) {
    if (row.id == agent) return &row.config;
  }
  return nullptr;
}

std::span<const WorkflowCommand> WORKFLOW_COMMANDS() {
  static const std::vector<WorkflowCommand> commands = [] {
    constexpr std::string_view IDS[] = {"constitution", "specify", "clarify", "plan", "tasks", "implement",
                                        "tests", "review", "checklist", "analyze", "analyze-project",
                                        "understand", "sync-docs", "wikiforge", "rapid", "generate-guidelines"};
    std::vector<WorkflowCommand> out;
    for (const std::string_view id : IDS) {
      const auto* d = descriptions::get_workflow_description(id);
      out.push_back({id, d != nullptr ? d->short_ : RAPID_DESCRIPTION});
    }
    return out;
  }();
  return commands;
}

std::vector<std::string> get_all_agents() {
  std::vector<std::string> ids;
  for (const auto& row : AGENTS) ids.emplace_back(row.id);
  return ids;
}

std::pair<std::string, std::string> get_agent_commands_path(std::string_view agent) {
  const AgentConfig& config = agent_or_throw(agent);
  return {std::string(config.folder), std::string(config.subfolder)};
}

std::string get_launcher_extension(std::string_view agent) { return std::string(agent_or_throw(agent).extension); }

LauncherFormat get_launcher_format(std::string_view agent) { return agent_or_throw(agent).format; }

bool writes_launchers(std::string_view agent) { return get_launcher_format(agent) != None; }

std::string skill_name(std::string_view command) { return "quenz-brolt-" + std::string(command); }

std::string get_launcher_file(std::string_view agent, std::string_view command) {
  const AgentConfig& config = agent_or_throw(agent);
  if (config.format == Skill) return skill_name(command) + "/SKILL.md";
  return "quenz-brolt." + std::string(command) + std::string(config.extension);
}

std::string get_launcher_call(std::string_view agent, std::string_view command) {
  if (get_launcher_format(agent) == Skill) return skill_name(command);
  return "/quenz-brolt." + std::string(command);
}

std::string get_launcher_arguments(std::string_view agent) {
  // VS Code prompt files take the user's text through an input variable.
  if (agent == "copilot") return "${input:request}";
  switch (get_launcher_format(agent)) {
    case Markdown:
      return "$ARGUMENTS";
    case Toml:
      return "{{args}}";
    case Skill:
    case None:
      break;
  }
  return "";
}

std::string get_launcher_content(std::string_view command, std::string_view description, LauncherFormat format,
                                 std::string_view arguments) {
  // A JSON string literal is a valid YAML double-quoted scalar and a valid
  // TOML basic string.
  const std::string quoted = util::json_quote(description);
  if (format == Toml) {
    // A multi-line literal string: the body holds no three single quotes.
    return "description = " + quoted + "\n\nprompt = '''\n" +
           launcher_body(command, arguments.empty() ? "{{args}}" : arguments) + "'''\n";
  }
  if (format == Skill) {
    return "---\nname: " + skill_name(command) + "\ndescription: " + quoted + "\n---\n\n" +
           launcher_body(command, arguments.empty() ? SKILL_INPUT : arguments);
  }
  return "---\ndescription: " + quoted + "\n---\n\n" + launcher_body(command, arguments.empty() ? "$ARGUMENTS" : arguments);
}

}  // namespace quenz_brolt::setup
