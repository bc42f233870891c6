// Registering the quenz-brolt MCP tool server with a coding agent: the
// agent's MCP configuration file, the guidance block in its instruction file
// and the code-index entry of .gitignore. Existing files are merged; one that
// cannot be parsed, or a link that leads outside the project, is left as it is.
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

struct AgentMCPConfig {
  std::string_view name;
  std::optional<std::string_view> workspace_path;    // MCP file, relative to the project root
  std::optional<std::string_view> instruction_path;  // instruction file, relative to the project root
  std::string_view mcp_key = "mcpServers";           // the member holding the server map
  bool has_mcp_support = true;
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
  std::optional<std::string> path;  // the MCP file
  bool created = false;
  bool updated = false;
};

struct InstructionSetupResult {
  bool success = false;
  std::string message;
  std::optional<std::string> path;  // the instruction file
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
// The guidance block: a line feed, then its 39 lines.
std::string_view get_quenz_brolt_instruction_content();

std::vector<std::string> get_mcp_supported_agents();
bool agent_supports_mcp(std::string_view agent);

}  // namespace quenz_brolt::setup
