// The agents init can prepare a repository for, where each keeps its slash
// commands (or skills), and the launcher file written per workflow command.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenz_brolt::setup {

// Markdown with a `description` front matter, TOML with `description` and
// `prompt`, a skill (a folder per launcher holding SKILL.md with `name` and
// `description`), or none: the agent reads no launcher from the project.
enum class LauncherFormat { Markdown, Toml, Skill, None };

// One supported agent. The texts are literals of the program image.
struct AgentConfig {
  std::string_view name;       // display name
  std::string_view folder;     // command folder, first part (".claude"); empty without launchers
  std::string_view subfolder;  // command folder, second part ("commands")
  std::string_view extension;  // launcher suffix, dot included; empty for skills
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

// The name of a command's skill: "quenz-brolt-plan".
std::string skill_name(std::string_view command);

// The following raise util::KeyError for an unsupported agent.
// (folder, subfolder) of the agent's command folder, relative to the project.
std::pair<std::string, std::string> get_agent_commands_path(std::string_view agent);
std::string get_launcher_extension(std::string_view agent);
LauncherFormat get_launcher_format(std::string_view agent);
// Whether init writes launchers for the agent at all.
bool writes_launchers(std::string_view agent);
// A command's launcher relative to the command folder: "quenz-brolt.plan.md",
// for a skill "quenz-brolt-plan/SKILL.md".
std::string get_launcher_file(std::string_view agent, std::string_view command);
// How the user calls it: "/quenz-brolt.plan", for a skill its name.
std::string get_launcher_call(std::string_view agent, std::string_view command);

// The placeholder an agent's launcher puts where the user's text goes:
// "$ARGUMENTS" (Markdown), "{{args}}" (TOML), "${input:request}" for copilot,
// whose prompt files take it through an input variable; empty for skills.
std::string get_launcher_arguments(std::string_view agent);

// The complete text of one launcher: Markdown with a YAML front matter, TOML
// with `description` and `prompt`, or a skill; `arguments` is the placeholder
// of the user's text (empty: the format's own, "$ARGUMENTS" or "{{args}}";
// a skill takes the user's request from the conversation).
std::string get_launcher_content(std::string_view command, std::string_view description, LauncherFormat format,
                                 std::string_view arguments = {});

}  // namespace quenz_brolt::setup
