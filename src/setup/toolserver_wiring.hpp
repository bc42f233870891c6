// Registering the quenz-brolt MCP tool server with a coding agent: the
// agent's MCP configuration file (JSON, Codex's TOML or OpenCode's JSON), the
// guidance block in its instruction file and the code-index entry of
// .gitignore. Existing files are merged; one that cannot be parsed, whose
// values a rewrite would change, or a link that leads outside the project is
// left as it is, and the entry to add by hand is given. An agent that reads
// MCP servers only from the user's home folder gets the entry to add there.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenz_brolt::setup {

namespace fs = std::filesystem;

// How the MCP file holds its servers: a JSON server map under `mcp_key`;
// Codex's TOML table `[mcp_servers.<name>]`; OpenCode's JSON, whose `mcp`
// holds the servers directly (1.x) or under `servers` (2), found where the
// project already keeps its opencode.json(c).
enum class McpFileFormat { JsonMap, CodexToml, OpenCode };

// The server entry: {"command", "args"}; with "type": "stdio" first; or
// OpenCode's {"type": "local", "command": [...]}.
enum class ServerEntryForm { Standard, Stdio, Local };

struct AgentMCPConfig {
  std::string_view name;
  std::optional<std::string_view> workspace_path;    // MCP file, relative to the project root
  std::optional<std::string_view> instruction_path;  // instruction file, relative to the project root
  std::string_view mcp_key = "mcpServers";           // the member holding the server map
  bool has_mcp_support = true;
  // Where an agent that reads MCP servers only from the home folder takes
  // them (shown to the user, never written).
  std::optional<std::string_view> home_file = std::nullopt;
  McpFileFormat format = McpFileFormat::JsonMap;
  ServerEntryForm entry = ServerEntryForm::Standard;
};

struct AgentMCPRow {
  std::string_view id;
  AgentMCPConfig config;
};

// The fifteen agents, in their fixed order.
std::span<const AgentMCPRow> AGENT_MCP_CONFIG();
const AgentMCPConfig* find_agent_mcp_config(std::string_view agent);

struct MCPSetupResult {
  bool success = false;
  std::string message;
  std::optional<std::string> path{};  // the MCP file
  bool created = false;
  bool updated = false;
  // Nothing was written because the agent's file is not the project's to
  // write (the home folder; OpenCode without a file that tells its version):
  // no failure of the set-up.
  bool by_hand = false;
  // The entry to add by hand when none was written (empty when there is none).
  std::string manual_entry{};
};

struct InstructionSetupResult {
  bool success = false;
  std::string message;
  std::optional<std::string> path{};  // the instruction file
  bool created = false;
  bool appended = false;
};

// The three steps in order; the git-ignore answer is not passed on. A dry
// run decides everything as a real one and writes nothing.
std::pair<MCPSetupResult, InstructionSetupResult> setup_mcp_mode(const fs::path& project_root, std::string_view agent,
                                                                 bool dry_run = false);
MCPSetupResult configure_mcp_json(const fs::path& project_root, std::string_view agent, bool dry_run = false);
InstructionSetupResult configure_instruction_file(const fs::path& project_root, std::string_view agent,
                                                  bool dry_run = false);
// True when the entry was written (or would be, in a dry run).
bool configure_mcp_gitignore(const fs::path& project_root, bool dry_run = false);

// {"command": "quenz-brolt", "args": ["mcp"]}
nlohmann::ordered_json get_mcp_server_entry();
// {"type": "stdio", "command": "quenz-brolt", "args": ["mcp"]}
nlohmann::ordered_json get_vscode_mcp_server_entry();
// {"type": "local", "command": ["quenz-brolt", "mcp"]}
nlohmann::ordered_json get_opencode_mcp_server_entry();
// The guidance block: a line feed, then its 39 lines.
std::string_view get_quenz_brolt_instruction_content();

std::vector<std::string> get_mcp_supported_agents();
bool agent_supports_mcp(std::string_view agent);

}  // namespace quenz_brolt::setup
