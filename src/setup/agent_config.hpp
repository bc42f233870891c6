// The agents init can prepare a repository for, where each keeps its slash
// commands, and the launcher file written per workflow command.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenz_brolt::setup {

enum class LauncherFormat { Markdown, Toml };

// One supported agent. The texts are literals of the program image.
struct AgentConfig {
  std::string_view name;       // display name
  std::string_view folder;     // command folder, first part (".claude")
  std::string_view subfolder;  // command folder, second part ("commands")
  std::string_view extension;  // launcher suffix, dot included
  LauncherFormat format;
  bool requires_cli;           // the agent runs through its own command-line tool
};

struct AgentConfigRow {
  std::string_view id;
  AgentConfig config;
};

// The fifteen supported agents, in their fixed order.
std::span<const AgentConfigRow> AGENT_CONFIG();
// The entry of an agent id, or nullptr for an unsupported one.
const AgentConfig* find_agent_config(std::string_view agent);

struct WorkflowCommand {
  std::string_view id;
  std::string_view description;
};

// One launcher per entry, in this order.
std::span<const WorkflowCommand> WORKFLOW_COMMANDS();

std::vector<std::string> get_all_agents();

// The following raise util::KeyError for an unsupported agent.
// (folder, subfolder) of the agent's command folder, relative to the project.
std::pair<std::string, std::string> get_agent_commands_path(std::string_view agent);
std::string get_launcher_extension(std::string_view agent);
LauncherFormat get_launcher_format(std::string_view agent);

// The placeholder an agent's launcher puts where the user's text goes:
// "$ARGUMENTS" (Markdown), "{{args}}" (TOML), "${input:request}" for copilot,
// whose prompt files take it through an input variable.
std::string get_launcher_arguments(std::string_view agent);

// The complete text of one launcher: Markdown with a YAML front matter, or
// TOML with `description` and `prompt`; `arguments` is the placeholder of the
// user's text (empty: the format's own, "$ARGUMENTS" or "{{args}}").
std::string get_launcher_content(std::string_view command, std::string_view description, LauncherFormat format,
                                 std::string_view arguments = {});

}  // namespace quenz_brolt::setup
