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
    {"qwen", {"Qwen Code", ".qwen", "commands", ".toml", Toml, true}},
    {"codex", {"Codex CLI", ".codex", "prompts", ".md", Markdown, true}},
    {"roo", {"Roo Code", ".roo", "commands", ".md", Markdown, false}},
    {"codebuddy", {"CodeBuddy", ".codebuddy", "commands", ".md", Markdown, true}},
    {"amp", {"Amp", ".agents", "commands", ".md", Markdown, true}},
    {"q", {"Amazon Q", ".amazonq", "prompts", ".md", Markdown, true}},
};

// The workflow description table has no entry for rapid.
constexpr std::string_view RAPID_DESCRIPTION = "Streamlined workflow for small changes with spec-driven discipline";

const AgentConfig& agent_or_throw(std::string_view agent) {
  const AgentConfig* config = find_agent_config(agent);
  if (config == nullptr) throw util::KeyError("Unknown agent: " + std::string(agent));
  return *config;
}

// What every launcher tells the agent; `args` is the agent's placeholder
// for the text the user typed after the slash command.
std::string launcher_body(std::string_view command, std::string_view args) {
  const std::string cmd(command);
  std::string body;
  body += "Run the quenz-brolt `" + cmd + "` workflow, one stage per call.\n";
  body += "\n";
  body += "User input:\n";
  body += "\n";
  body += std::string(args) + "\n";
  body += "\n";
  body += "1. In the repository root, run `quenz-brolt " + cmd + " --json`. When the user input above is not empty, "
          "add it as one shell-quoted argument, `--input '<user input>'` (each single quote in it written as "
          "`'\\''`); never paste it into the command line unquoted. When the quenz-brolt MCP tools are "
          "registered, call `quenz_brolt_execute_stage` with `skill` \"" + cmd +
          "\" and the user input as `user_input` instead.\n";
  body += "2. The answer is one JSON document: do what its `prompt` says, run the checks of its "
          "`pre_validation` and `post_validation`, and keep to its `guardrails`.\n";
  body += "3. When the stage's work is done, record the progress with the completion command the answer names.\n";
  body += "4. Then make the call that the answer's `next` section names.\n";
  return body;
}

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

std::string get_launcher_content(std::string_view command, std::string_view description, LauncherFormat format) {
  // A JSON string literal is a valid YAML double-quoted scalar and a valid
  // TOML basic string.
  const std::string quoted = util::json_quote(description);
  if (format == Toml) {
    // A multi-line literal string: the body holds no three single quotes.
    return "description = " + quoted + "\n\nprompt = '''\n" + launcher_body(command, "{{args}}") + "'''\n";
  }
  return "---\ndescription: " + quoted + "\n---\n\n" + launcher_body(command, "$ARGUMENTS");
}

}  // namespace quenz_brolt::setup
