// `init`: prepares a repository for one coding agent (configuration,
// launchers, agents guide, guidelines, auto-approve settings, ignore rules,
// git), registers the tool server in MCP mode and reports what was set up.
// A user's existing file is kept, merged or extended, never lost.
#pragma once

#include "setup/toolserver_wiring.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenz_brolt::util {
class Console;
}

namespace quenz_brolt::setup {

namespace fs = std::filesystem;

// ---- Assets: the configuration document, the agents guide, the guidelines.

// The asset config-template.json when it exists, else the built-in document.
std::string get_default_config();
// The asset AGENTS.md when it exists, else the built-in guide.
std::string get_agents_md_content();
// The asset folder guidelines when it exists as a folder.
std::optional<fs::path> get_guidelines_path();

// ---- Auto-approve settings of the agents.

struct AgentSettingsRow {
  std::string_view id;
  std::string_view dir;
  std::string_view file;
  std::string_view format;
};

// The ten agents that get a settings file, in their fixed order.
std::span<const AgentSettingsRow> AGENT_SETTINGS_CONFIG();
const AgentSettingsRow* find_agent_settings(std::string_view agent);

// The shared patterns of templates/approve-list.json (messages on `console`).
std::vector<std::string> load_approve_list(util::Console& console);
// The permissions -> allow list of templates/<agent>-settings.json.
std::vector<std::string> load_agent_specific_permissions(std::string_view agent, util::Console& console);
// The command lines the patterns approve, without trailing "*" ("git *" gives
// "git", "git status" stays): the prefixes of "Bash(<prefix>:*)" (claude) and
// "run_shell_command(<prefix>)" (gemini).
std::set<std::string> extract_command_prefixes(const std::vector<std::string>& patterns);
// The approve list of a settings text in the format; empty when it does not parse.
std::vector<std::string> extract_existing_permissions(std::string_view content, std::string_view agent_format);
// A new settings document (indented JSON, no final line feed).
std::string generate_agent_settings(std::string_view agent_format, const std::vector<std::string>& patterns,
                                    const std::vector<std::string>& agent_permissions,
                                    const std::vector<std::string>& existing_permissions = {});
// Writes or merges the agent's settings file; true when a file was written.
bool create_agent_settings(const fs::path& project_path, std::string_view agent, bool force, util::Console& console);

// ---- Scaffolding.

// The ignore file written into a project that has none (62 lines).
std::string_view gitignore_template();
// The agent's own folders to keep out of version control; empty when none.
std::span<const std::string_view> agent_gitignore_rules(std::string_view agent);

struct ProjectOptions {
  bool no_git = false;
  bool force = false;
  bool mcp_mode = false;  // the tool server is the agent's way in: no launchers
};

// The scaffolding run. False only for an unsupported agent (nothing created).
bool create_project_structure(const fs::path& project_path, std::string_view agent, const ProjectOptions& options,
                              util::Console& console);
// Appends the missing entries of `template_` to an existing ignore file.
bool ensure_gitignore_entries(const fs::path& gitignore_file, std::string_view template_, util::Console& console);
// Appends the agent's missing rules to the project's existing ignore file.
bool ensure_gitignore_rules(const fs::path& project_path, std::string_view agent, util::Console& console);

bool check_tool(std::string_view tool);
bool is_git_repo(const fs::path& path);
// git init, add, commit; (false, why) at the first failing step.
std::pair<bool, std::optional<std::string>> init_git_repo(const fs::path& project_path);

// ---- Report.

// What a run set up, for its report.
struct InitOutcome {
  bool launchers = true;                                // the launcher step ran (not left to the tool server)
  std::optional<MCPSetupResult> mcp{};                  // MCP mode: the registration
  std::optional<InstructionSetupResult> instructions{};  // MCP mode: the guidance block
};

void show_success_message(const fs::path& project_path, std::string_view agent, bool is_current_dir,
                          const InitOutcome& outcome, util::Console& console);

// ---- The command.

struct InitOptions {
  std::string path;  // empty: the working folder
  std::string agent = "claude";
  bool no_git = false;
  bool force = false;
  bool mcp = false;
};

// Scaffolding, then in MCP mode the registration (one status line per
// result), then the report. Returns the exit status.
int run_init(const InitOptions& options, util::Console& console);

}  // namespace quenz_brolt::setup
