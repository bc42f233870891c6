#include "setup/toolserver_wiring.hpp"

#include "setup/user_files.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/pytext.hpp"
#include "util/utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quenz_brolt::setup {

namespace {

using util::Json;

constexpr util::log::Logger LOG{"quenz_brolt.setup.toolserver_wiring"};

constexpr std::string_view SERVER_NAME = "quenz-brolt";
constexpr std::string_view MARKER = "## Quenz Brolt Advanced - MCP Integration";
constexpr std::string_view GITIGNORE_HEADER = "# Quenz Brolt Advanced MCP";
constexpr std::string_view GITIGNORE_ENTRIES[] = {"memory/codebase-index/"};

constexpr AgentMCPRow AGENTS[] = {
    {"claude", {"Claude Code", ".mcp.json", "CLAUDE.md", "mcpServers", true}},
    {"cursor-agent", {"Cursor", ".cursor/mcp.json", ".cursorrules", "mcpServers", true}},
    {"windsurf", {"Windsurf", ".windsurf/mcp.json", ".windsurfrules", "mcpServers", true}},
    {"copilot", {"GitHub Copilot", ".vscode/mcp.json", ".github/copilot-instructions.md", "servers", true}},
    {"opencode", {"OpenCode", ".opencode/mcp.json", ".opencode/rules.md", "mcpServers", true}},
    {"kilocode", {"Kilo Code", ".kilo/mcp.json", ".kilo/rules.md", "mcpServers", true}},
    {"auggie", {"Auggie", ".augment/mcp.json", ".augment/rules.md", "mcpServers", true}},
    {"antigravity", {"Google Antigravity", ".antigravity/mcp.json", ".antigravity/instructions.md", "mcpServers", true}},
    {"gemini", {"Gemini CLI", std::nullopt, ".gemini/rules.md", "mcpServers", false}},
    {"qwen", {"Qwen Code", std::nullopt, ".qwen/rules.md", "mcpServers", false}},
    {"codex", {"Codex CLI", std::nullopt, ".codex/rules.md", "mcpServers", false}},
    {"roo", {"Roo Code", std::nullopt, ".roo/rules.md", "mcpServers", false}},
    {"codebuddy", {"CodeBuddy", std::nullopt, ".codebuddy/rules.md", "mcpServers", false}},
    {"amp", {"Amp", std::nullopt, ".amp/rules.md", "mcpServers", false}},
    {"q", {"Amazon Q", std::nullopt, ".amazonq/rules.md", "mcpServers", false}},
};

constexpr std::string_view INSTRUCTIONS =
    "\n"
    "## Quenz Brolt Advanced - MCP Integration\n"
    "\n"
    "This project uses Quenz Brolt Advanced via MCP for structured development workflows.\n"
    "\n"
    "### Available MCP Tools\n"
    "\n"
    "| Tool | Purpose |\n"
    "|------|---------|\n"
    "| `quenz_brolt_list_workflows` | List all available workflows with stage counts |\n"
    "| `quenz_brolt_get_stage` | Get stage details including prompt and validation |\n"
    "| `quenz_brolt_execute_stage` | Execute a stage with user input |\n"
    "\n"
    "### Workflow Sequence\n"
    "\n"
    "1. **Specify** \u2192 Create baseline specification\n"
    "2. **Plan** \u2192 Create implementation plan\n"
    "3. **Tasks** \u2192 Generate actionable tasks\n"
    "4. **Implement** \u2192 Execute implementation\n"
    "\n"
    "### Using MCP Tools\n"
    "\n"
    "```python\n"
    "# List available workflows\n"
    "quenz_brolt_list_workflows()\n"
    "\n"
    "# Get stage 1 of specify workflow\n"
    "quenz_brolt_get_stage(skill=\"specify\", stage=1)\n"
    "\n"
    "# Execute with dry-run validation\n"
    "quenz_brolt_execute_stage(skill=\"specify\", stage=1, dry_run=True)\n"
    "```\n"
    "\n"
    "### Response Structure\n"
    "\n"
    "All tools return structured JSON with:\n"
    "- `meta`: Status, stage info, timestamps\n"
    "- `prompt`: Content to present to user\n"
    "- `validation`: Pre-validation results\n"
    "- `next`: Next stage command\n";

std::string link_message(const std::string& shown) {
  return "Skipped " + shown + ": it is a link that leads outside the project folder";
}

// A file of the user's that cannot be merged and is left as it is.
std::string left_unchanged(const std::string& shown, const std::string& reason) {
  return "Could not update " + shown + " (" + reason + "); left it unchanged - add the quenz-brolt server by hand";
}

// The server-registration document to write, or a failure: none to write
// when the server is already there (`already` set).
struct McpDocument {
  std::optional<Json> doc;
  std::optional<std::string> problem;
  bool existed = false;
  bool already = false;
};

McpDocument load_mcp_document(const fs::path& file, const std::string& shown, const std::string& key) {
  McpDocument out;
  if (!util::path_exists(file)) return out;
  std::string error;
  const auto text = util::read_file(file, &error);
  if (!text) {
    LOG.warning("Could not read " + file.string() + ": " + error);
    out.problem = left_unchanged(shown, error);
    return out;
  }
  // A file holding nothing but white space has nothing to keep.
  if (util::is_blank(*text)) return out;
  Json doc;
  try {
    doc = util::parse_json_unique(*text);
  } catch (const util::JsonParseError& e) {
    LOG.warning("Could not parse " + file.string() + ": " + e.what());
    out.problem = left_unchanged(shown, e.what());
    return out;
  }
  const auto servers = doc.is_object() ? doc.find(key) : doc.end();
  std::string reason;
  if (!doc.is_object()) {
    reason = "its top level is not an object";
  } else if (servers != doc.end() && !servers->is_object()) {
    reason = "\"" + key + "\" is not an object";
  } else {
    out.existed = true;
    out.already = servers != doc.end() && servers->contains(SERVER_NAME);
    out.doc = std::move(doc);
    return out;
  }
  LOG.warning("Could not update " + file.string() + ": " + reason);
  out.problem = left_unchanged(shown, reason);
  return out;
}

}  // namespace

std::span<const AgentMCPRow> AGENT_MCP_CONFIG() { return AGENTS; }

const AgentMCPConfig* find_agent_mcp_config(std::string_view agent) {
  for (const auto& row : AGENTS) {
    if (row.id == agent) return &row.config;
  }
  return nullptr;
}

Json get_mcp_server_entry() {
  Json entry = Json::object();
  entry["command"] = SERVER_NAME;
  entry["args"] = Json::array({"mcp"});
  return entry;
}

Json get_vscode_mcp_server_entry() {
  const Json standard = get_mcp_server_entry();
  Json entry = Json::object();
  entry["type"] = "stdio";
  entry.update(standard);
  return entry;
}

std::string_view get_quenz_brolt_instruction_content() { return INSTRUCTIONS; }

MCPSetupResult configure_mcp_json(const fs::path& project_root, std::string_view agent, bool dry_run) {
  const AgentMCPConfig* config = find_agent_mcp_config(agent);
  if (config == nullptr) return {false, "Unknown agent: " + std::string(agent), std::nullopt};
  const std::string name(config->name);
  if (!config->has_mcp_support) return {false, name + " does not support MCP yet", std::nullopt};
  if (!config->workspace_path || config->workspace_path->empty()) {
    return {false, name + " has no MCP config path defined", std::nullopt};
  }
  const std::string shown(*config->workspace_path);
  const fs::path file = project_root / shown;
  const std::string path = file.string();
  const std::string key(config->mcp_key);
  if (!util::write_stays_inside(file, project_root)) {
    LOG.warning("Not writing " + path + ": it is a link that leads outside the project folder");
    return {false, link_message(shown), path};
  }
  McpDocument loaded = load_mcp_document(file, shown, key);
  if (loaded.problem) return {false, *loaded.problem, path};
  if (loaded.already) return {true, name + " MCP already configured", path};

  Json doc = loaded.doc ? std::move(*loaded.doc) : Json::object();
  if (!doc.contains(key)) doc[key] = Json::object();
  doc[key][std::string(SERVER_NAME)] = agent == "copilot" ? get_vscode_mcp_server_entry() : get_mcp_server_entry();
  if (!dry_run) {
    const WriteResult written = write_user_file(project_root, file, util::to_json(doc) + "\n");
    if (!written.ok()) return {false, "Could not write " + shown + ": " + written.error, path};
  }
  if (loaded.existed) return {true, "Added quenz-brolt to " + name + " MCP config", path, false, true};
  return {true, "Created " + name + " MCP config", path, true, false};
}

InstructionSetupResult configure_instruction_file(const fs::path& project_root, std::string_view agent, bool dry_run) {
  const AgentMCPConfig* config = find_agent_mcp_config(agent);
  if (config == nullptr) return {false, "Unknown agent: " + std::string(agent), std::nullopt};
  const std::string name(config->name);
  if (!config->instruction_path || config->instruction_path->empty()) {
    return {false, name + " has no instruction path defined", std::nullopt};
  }
  const std::string shown(*config->instruction_path);
  const fs::path file = project_root / shown;
  const std::string path = file.string();
  if (!util::write_stays_inside(file, project_root)) {
    LOG.warning("Not writing " + path + ": it is a link that leads outside the project folder");
    return {false, link_message(shown), path};
  }
  if (util::path_exists(file)) {
    std::string error;
    const auto text = util::read_file(file, &error);
    if (!text) return {false, error, path};
    if (!util::utf8::is_valid(*text)) return {false, shown + " is not valid UTF-8 text", path};
    if (text->find(MARKER) != std::string::npos) {
      return {true, name + " instructions already contain quenz-brolt guidance", path};
    }
    if (!dry_run) {
      // The block in the file's own line ends; the user's bytes stay as they are.
      const std::string_view eol = line_end_of(*text);
      const std::string updated = rstrip_text(*text) + with_line_end(std::string("\n\n").append(INSTRUCTIONS), eol);
      const WriteResult written = write_user_file(project_root, file, updated);
      if (!written.ok()) return {false, written.error, path};
    }
    return {true, "Appended quenz-brolt guidance to " + name + " instructions", path, false, true};
  }
  if (!dry_run) {
    const WriteResult written = write_user_file(project_root, file, INSTRUCTIONS.substr(1));
    if (!written.ok()) return {false, written.error, path};
  }
  return {true, "Created " + name + " instruction file", path, true, false};
}

bool configure_mcp_gitignore(const fs::path& project_root, bool dry_run) {
  const fs::path file = project_root / ".gitignore";
  if (!util::write_stays_inside(file, project_root)) {
    LOG.warning("Not writing " + file.string() + ": it is a link that leads outside the project folder");
    return false;
  }
  std::string block = std::string(GITIGNORE_HEADER) + "\n";
  if (!util::path_exists(file)) {
    for (const auto entry : GITIGNORE_ENTRIES) block += std::string(entry) + "\n";
    return dry_run || write_user_file(project_root, file, block).ok();
  }
  const auto text = util::read_file(file);
  if (!text) return false;
  std::vector<std::string> present;
  for (const auto& line : text_lines(*text)) {
    std::string entry = strip_text(line);
    if (!entry.empty() && entry[0] != '#') present.push_back(std::move(entry));
  }
  bool missing = false;
  for (const auto entry : GITIGNORE_ENTRIES) {
    if (std::find(present.begin(), present.end(), entry) != present.end()) continue;
    block += std::string(entry) + "\n";
    missing = true;
  }
  if (!missing) return false;
  if (dry_run) return true;
  // The entries are ASCII: appended as bytes, in the file's own line ends.
  const std::string updated = rstrip_text(*text) + with_line_end("\n\n" + block, line_end_of(*text));
  return write_user_file(project_root, file, updated).ok();
}

std::pair<MCPSetupResult, InstructionSetupResult> setup_mcp_mode(const fs::path& project_root, std::string_view agent,
                                                                 bool dry_run) {
  MCPSetupResult mcp = configure_mcp_json(project_root, agent, dry_run);
  InstructionSetupResult instructions = configure_instruction_file(project_root, agent, dry_run);
  configure_mcp_gitignore(project_root, dry_run);
  return {std::move(mcp), std::move(instructions)};
}

std::vector<std::string> get_mcp_supported_agents() {
  std::vector<std::string> ids;
  for (const auto& row : AGENTS) {
    if (agent_supports_mcp(row.id)) ids.emplace_back(row.id);
  }
  return ids;
}

bool agent_supports_mcp(std::string_view agent) {
  const AgentMCPConfig* config = find_agent_mcp_config(agent);
  return config != nullptr && config->has_mcp_support && config->workspace_path && !config->workspace_path->empty();
}

}  // namespace quenz_brolt::setup
