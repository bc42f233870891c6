/*
 * Registers the quenz-brolt server with a coding agent inside one project, in three independent
 * steps: the agent's MCP file, its instruction file and .gitignore. A constant table says where an
 * agent keeps its files and which shape its servers take; configure_mcp_json looks the agent up
 * there, turns away what cannot be set up in the project and hands the rest to the function for
 * its format. The files on disk are the only state: a server name or heading already present makes
 * a second run report success without writing. Merges that cannot be done return the entry as text
 * for the user.
 */
#include "setup/toolserver_wiring.hpp"

#include "setup/user_files.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"
#include "util/log.hpp"
#include "util/json_access.hpp"
#include "util/paths.hpp"
#include "util/pytext.hpp"
#include "util/repo_json.hpp"
#include "util/toml.hpp"
#include "util/utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quenz_brolt::setup {

namespace {

using util::Json;

constexpr util::log::Logger LOG{"quenz_brolt.setup.toolserver_wiring"};

// Serves both as the key written and as the key looked up to see whether the server is already
// there. CODEX_TABLE spells the name out again, so the two must change together: otherwise the
// read-back in configure_codex differs and existing TOML files are refused.
constexpr std::string_view SERVER_NAME = "quenz-brolt";
// Must occur word for word in INSTRUCTIONS. configure_instruction_file searches for it to
// recognise its own block; if the two drift apart, each run appends the guidance again.
constexpr std::string_view MARKER = "## Quenz Brolt Advanced - MCP Integration";
constexpr std::string_view GITIGNORE_HEADER = "# Quenz Brolt Advanced MCP";
constexpr std::string_view GITIGNORE_ENTRIES[] = {"memory/codebase-index/"};

using enum McpFileFormat;
using enum ServerEntryForm;

// The fields are positional, in the order of AgentMCPConfig. A row without a workspace path needs
// either a home_file or has_mcp_support set to false to get a fitting message. Some rows share
// files: claude and codebuddy both use .mcp.json, and opencode, kilocode, codex and amp all use
// AGENTS.md, so setting up the second agent finds the work of the first and reports it as already
// done.
constexpr AgentMCPRow AGENTS[] = {
    {"claude", {"Claude Code", ".mcp.json", "CLAUDE.md"}},
    {"cursor-agent", {"Cursor", ".cursor/mcp.json", ".cursorrules"}},
    {"windsurf",
     {"Windsurf", std::nullopt, ".windsurfrules", "mcpServers", true, "~/.codeium/windsurf/mcp_config.json"}},
    {"copilot", {"GitHub Copilot", ".vscode/mcp.json", ".github/copilot-instructions.md", "servers", true, std::nullopt,
                 JsonMap, Stdio}},
    {"opencode", {"OpenCode", "opencode.json", "AGENTS.md", "mcp", true, std::nullopt, OpenCode, Local}},
    {"kilocode", {"Kilo Code", ".kilocode/mcp.json", "AGENTS.md"}},
    {"auggie", {"Auggie", ".augment/mcp.json", ".augment/rules/quenz-brolt.md"}},
    {"antigravity", {"Google Antigravity", std::nullopt, ".antigravity/instructions.md", "mcpServers", true,
                     "~/.gemini/antigravity/mcp_config.json"}},
    {"gemini", {"Gemini CLI", ".gemini/settings.json", "GEMINI.md"}},
    {"qwen", {"Qwen Code", ".qwen/settings.json", "QWEN.md"}},
    {"codex", {"Codex CLI", ".codex/config.toml", "AGENTS.md", "mcp_servers", true, std::nullopt, CodexToml}},
    {"roo", {"Roo Code", ".roo/mcp.json", ".roo/rules/quenz-brolt.md"}},
    {"codebuddy", {"CodeBuddy", ".mcp.json", "CODEBUDDY.md", "mcpServers", true, std::nullopt, JsonMap, Stdio}},
    {"amp", {"Amp", std::nullopt, "AGENTS.md", "mcpServers", false}},
    {"q", {"Amazon Q", std::nullopt, ".amazonq/rules/quenz-brolt.md", "mcpServers", true,
           "its agent files in your home folder"}},
};

// Where OpenCode's configuration may already be, in the order looked at.
constexpr std::string_view OPENCODE_FILES[] = {"opencode.json", "opencode.jsonc", ".opencode/opencode.json",
                                               ".opencode/opencode.jsonc"};

// The TOML spelling of get_mcp_server_entry(). configure_codex parses the merged file and compares
// it with that function's value, so a change to one needs the same change in the other.
constexpr std::string_view CODEX_TABLE =
    "[mcp_servers.quenz-brolt]\n"
    "command = \"quenz-brolt\"\n"
    "args = [\"mcp\"]\n";

// The leading line feed matters to both users of the text: a new instruction file drops it with
// substr(1), while an append puts it after two more line feeds, which leaves two blank lines
// before the heading.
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
    "- `pre_validation`: Pre-validation results\n"
    "- `next`: Next stage command\n";

// A dry run reports through its result alone.
void warn(bool dry_run, const std::string& message) {
  if (!dry_run) LOG.warning(message);
}

std::string link_message(const std::string& shown) {
  return "Skipped " + shown + ": it is a link that leads outside the project folder";
}

// A file of the user's that cannot be merged and is left as it is.
std::string left_unchanged(const std::string& shown, const std::string& reason) {
  return "Could not update " + shown + " (" + reason + "); left it unchanged - add the quenz-brolt server by hand";
}

Json server_entry(ServerEntryForm form) {
  switch (form) {
    case Standard:
      break;
    case Stdio:
      return get_vscode_mcp_server_entry();
    case Local:
      return get_opencode_mcp_server_entry();
  }
  return get_mcp_server_entry();
}

// The server map under `keys`, as a document to merge by hand.
std::string json_entry(const std::vector<std::string>& keys, ServerEntryForm form) {
  Json doc = Json::object();
  Json* at = &doc;
  // Each pass descends into the object it has just created, so {"mcp", "servers"} yields {"mcp":
  // {"servers": {"quenz-brolt": ...}}}. The pointer stays good because nothing is added to an
  // outer object once the walk has moved inside it.
  for (const auto& key : keys) at = &((*at)[key] = Json::object());
  (*at)[std::string(SERVER_NAME)] = server_entry(form);
  return util::to_json(doc);
}

std::string opencode_entries() {
  // Shows both layouts, since this text is also given when the project does not tell the OpenCode
  // version. The result is for reading and is not one JSON document.
  return "OpenCode 1.x:\n" + json_entry({"mcp"}, Local) + "\nOpenCode 2:\n" + json_entry({"mcp", "servers"}, Local);
}

// A failed step with the entry to add by hand.
MCPSetupResult by_hand(std::string message, std::optional<std::string> path, std::string entry, bool soft) {
  MCPSetupResult r{false, std::move(message), std::move(path)};
  // Success is false either way; this flag alone separates a step left to the user by design from
  // one that went wrong.
  r.by_hand = soft;
  r.manual_entry = std::move(entry);
  return r;
}

// The text of an existing file, or why it cannot be taken: nothing when the
// file does not exist.
struct Existing {
  // Neither member set means there is no file, and at most one of them is set. Callers test
  // `problem` first, because an empty `text` by itself would look like a missing file and lead to
  // a fresh one being written.
  std::optional<std::string> text;
  std::optional<std::string> problem;
};

Existing read_existing(const fs::path& file, bool dry_run) {
  Existing out;
  if (!util::path_exists(file)) return out;
  std::string error;
  out.text = util::read_file(file, &error);
  if (!out.text) {
    warn(dry_run, "Could not read " + file.string() + ": " + error);
    out.problem = error;
  }
  return out;
}

// A JSON document of the user's that the server may be added to: its
// strict parse, or why it is left alone.
struct UserDocument {
  // `doc` can be set together with `problem`: a file holding [1, 2] parses but is no object. Test
  // `problem` first; when it is empty, `doc` holds an object.
  std::optional<Json> doc;
  std::optional<std::string> problem;
};

UserDocument parse_user_json(const fs::path& file, const std::string& text, bool dry_run) {
  UserDocument out;
  try {
    out.doc = util::parse_json_unique(text);
    if (!out.doc->is_object()) out.problem = "its top level is not an object";
  } catch (const util::JsonParseError& e) {
    out.problem = e.what();
  }
  if (out.problem) warn(dry_run, "Could not parse " + file.string() + ": " + *out.problem);
  return out;
}

// Why a rewrite of the text would change the user's values; none when it would not.
std::optional<std::string> rewrite_problem(const fs::path& file, const std::string& text, bool dry_run) {
  try {
    // The parsed value is dropped, as only the exception counts. This second parse runs just
    // before a rewrite, so a file that already lists the server is reported as configured even if
    // its values could not be rewritten.
    util::parse_rewritable_json(text);
    return std::nullopt;
  } catch (const util::JsonParseError& e) {
    warn(dry_run, "Could not update " + file.string() + ": " + e.what());
    return e.what();
  }
}

// Adds the server to `servers` (an object inside `doc`) and writes `doc`.
MCPSetupResult add_to_json(const fs::path& root, const fs::path& file, const std::string& shown, Json& doc,
                           Json& servers, ServerEntryForm form, const std::string& text, const std::string& entry,
                           const std::string& name, bool existed, bool dry_run) {
  const std::string path = file.string();
  // Checked before `servers` is touched and in dry runs too, so that both kinds of run give the
  // same refusal. Without previous content there are no values a rewrite could change.
  if (existed) {
    if (auto problem = rewrite_problem(file, text, dry_run)) {
      return by_hand(left_unchanged(shown, *problem), path, entry, false);
    }
  }
  // `servers` has to refer into `doc`, not to a copy: the whole of `doc` is serialised below, and
  // an entry added elsewhere would be lost while success was still reported.
  servers[std::string(SERVER_NAME)] = server_entry(form);
  if (!dry_run) {
    const WriteResult written = write_user_file(root, file, util::to_json(doc) + "\n");
    if (!written.ok()) return by_hand("Could not write " + shown + ": " + written.error, path, entry, false);
  }
  // The last two values are `created` and `updated`; exactly one of them is true after a
  // successful merge, and both stay false when the server was already there.
  if (existed) return {true, "Added quenz-brolt to " + name + " MCP config", path, false, true};
  return {true, "Created " + name + " MCP config", path, true, false};
}

// A JSON MCP file whose server map is the member `mcp_key`.
MCPSetupResult configure_json_file(const fs::path& root, const AgentMCPConfig& config, bool dry_run) {
  const std::string name(config.name);
  // The dereference relies on configure_mcp_json having checked that the path is set and not
  // empty.
  const std::string shown(*config.workspace_path);
  const fs::path file = root / shown;
  const std::string path = file.string();
  const std::string key(config.mcp_key);
  const std::string entry = json_entry({key}, config.entry);
  const Existing existing = read_existing(file, dry_run);
  if (existing.problem) return by_hand(left_unchanged(shown, *existing.problem), path, entry, false);
  // A file holding nothing but white space has nothing to keep.
  if (!existing.text || util::is_blank(*existing.text)) {
    Json doc = Json::object();
    // The assignment returns a reference to the new member, so `servers` is the object inside
    // `doc`.
    Json& servers = doc[key] = Json::object();
    // Passing false for `existed` skips the rewrite check, which is why the text can be empty
    // here. A file of white space is therefore reported as created, not updated.
    return add_to_json(root, file, shown, doc, servers, config.entry, "", entry, name, false, dry_run);
  }
  UserDocument user = parse_user_json(file, *existing.text, dry_run);
  if (user.problem) return by_hand(left_unchanged(shown, *user.problem), path, entry, false);
  Json& doc = *user.doc;
  const auto servers = doc.find(key);
  // A list, a string or null under the key is the user's value and is not replaced. Indexing a
  // list by name would also throw further down.
  if (servers != doc.end() && !servers->is_object()) {
    const std::string reason = "\"" + key + "\" is not an object";
    warn(dry_run, "Could not update " + path + ": " + reason);
    return by_hand(left_unchanged(shown, reason), path, entry, false);
  }
  // Only the name is looked for; the entry's contents are not compared, so one the user has edited
  // is kept as it is.
  if (servers != doc.end() && servers->contains(SERVER_NAME)) return {true, name + " MCP already configured", path};
  // Inserting a member can invalidate the iterator `servers`, so the key is looked up afresh in
  // the call below.
  if (servers == doc.end()) doc[key] = Json::object();
  return add_to_json(root, file, shown, doc, doc[key], config.entry, *existing.text, entry, name, true, dry_run);
}

// OpenCode refuses a configuration of the other version, so the server goes
// only into a project file whose `mcp` shows which one it is.
MCPSetupResult configure_opencode(const fs::path& root, const AgentMCPConfig& config, bool dry_run) {
  const std::string name(config.name);
  const std::string entry = opencode_entries();
  std::optional<std::string> shown;
  // The first file found decides. With both opencode.json and .opencode/opencode.json present,
  // only the former is considered, even if it then turns out that it cannot be merged.
  for (const auto candidate : OPENCODE_FILES) {
    if (util::path_exists(root / candidate)) {
      shown = std::string(candidate);
      break;
    }
  }
  // Creating a file would mean guessing the version, so this ends as a soft result with both
  // layouts and no path.
  if (!shown) {
    return by_hand("No OpenCode configuration in the project: add the quenz-brolt server to " +
                       std::string(*config.workspace_path) + " by hand, in the form of your OpenCode version",
                   std::nullopt, entry, true);
  }
  const fs::path file = root / *shown;
  const std::string path = file.string();
  // Done here because configure_mcp_json passes OpenCode on before its own link check: which file
  // is meant is known only after the search above.
  if (!util::write_stays_inside(file, root)) {
    warn(dry_run, "Not writing " + path + ": it is a link that leads outside the project folder");
    return by_hand(link_message(*shown), path, entry, false);
  }
  const Existing existing = read_existing(file, dry_run);
  if (existing.problem) return by_hand(left_unchanged(*shown, *existing.problem), path, entry, false);
  const std::string neither = *shown + " shows neither form of OpenCode's \"mcp\" section: add the quenz-brolt "
                                       "server by hand, in the form of your OpenCode version";
  // Unlike in configure_json_file, a blank file is not filled in, since it gives no hint of the
  // version.
  if (util::is_blank(*existing.text)) return by_hand(neither, path, entry, true);
  UserDocument user = parse_user_json(file, *existing.text, dry_run);
  if (user.problem) return by_hand(left_unchanged(*shown, *user.problem), path, entry, false);
  Json& doc = *user.doc;
  const auto mcp = doc.find("mcp");
  // An empty "mcp" object fits both versions, so it counts as undecided, just like a missing one.
  if (mcp == doc.end() || !mcp->is_object() || mcp->empty()) return by_hand(neither, path, entry, true);
  Json* servers = &*mcp;
  // The member "servers" marks the second layout. {"mcp": {"servers": {}}} takes the new entry
  // inside "servers", even though that is empty; {"mcp": {"other": {...}}} takes it directly
  // beside "other".
  if (const auto v2 = mcp->find("servers"); v2 != mcp->end()) {
    if (!v2->is_object()) return by_hand(neither, path, entry, true);
    servers = &*v2;
  }
  if (servers->contains(SERVER_NAME)) return {true, name + " MCP already configured", path};
  return add_to_json(root, file, *shown, doc, *servers, Local, *existing.text, entry, name, true, dry_run);
}

// Codex's TOML: the table is appended as text, so that the user's comments
// and layout stay; the result is read back before it is written.
MCPSetupResult configure_codex(const fs::path& root, const AgentMCPConfig& config, bool dry_run) {
  const std::string name(config.name);
  const std::string shown(*config.workspace_path);
  const fs::path file = root / shown;
  const std::string path = file.string();
  const std::string entry(CODEX_TABLE);
  const Existing existing = read_existing(file, dry_run);
  if (existing.problem) return by_hand(left_unchanged(shown, *existing.problem), path, entry, false);
  // A file of white space counts as new: `updated` then stays the bare table and the read-back is
  // skipped, as there is nothing of the user's to compare.
  const bool existed = existing.text && !util::is_blank(*existing.text);
  std::string updated = entry;
  if (existed) {
    const std::string& text = *existing.text;
    Json before;
    try {
      before = util::parse_toml(text);
    } catch (const util::InvalidValueError& e) {
      warn(dry_run, "Could not parse " + path + ": " + e.what());
      return by_hand(left_unchanged(shown, e.what()), path, entry, false);
    }
    const Json* servers = util::member(before, "mcp_servers");
    if (servers != nullptr && servers->is_object() && servers->contains(SERVER_NAME)) {
      return {true, name + " MCP already configured", path};
    }
    const std::string_view eol = line_end_of(text);
    updated = text;
    // back() needs a non-empty text, which `existed` guarantees. A last line without an end must
    // be closed first, or the new text would run on from it: "a = 1" becomes "a = 1", a blank
    // line, then the table header.
    if (updated.back() != '\n') updated += eol;
    updated += with_line_end("\n" + entry, eol);
    // What the file must read as afterwards: everything it held, and the server.
    Json expected = before;
    // When mcp_servers is absent or no table, the expected value gets an empty one. If the file
    // held some other value there, the text still holds it, so the comparison below cannot succeed
    // by accident.
    if (!expected.contains("mcp_servers") || !expected["mcp_servers"].is_object()) {
      expected["mcp_servers"] = Json::object();
    }
    expected["mcp_servers"][std::string(SERVER_NAME)] = get_mcp_server_entry();
    // Stays false when the parse throws. That is the outcome for an inline table such as
    // mcp_servers = { a = {} }, which TOML does not let a later [mcp_servers.quenz-brolt] header
    // extend.
    bool same = false;
    try {
      // Json keeps members in insertion order and compares them in that order. Converting both
      // sides to nlohmann::json, which sorts its keys, makes the test depend on the values alone.
      same = nlohmann::json(util::parse_toml(updated)) == nlohmann::json(expected);
    } catch (const util::InvalidValueError&) {
    }
    if (!same) {
      const std::string reason = "its mcp_servers cannot take a [mcp_servers.quenz-brolt] table";
      warn(dry_run, "Could not update " + path + ": " + reason);
      return by_hand(left_unchanged(shown, reason), path, entry, false);
    }
  }
  // The read-back comes before this point, so a dry run refuses the same files as a real one; only
  // errors of the write itself stay unseen.
  if (!dry_run) {
    const WriteResult written = write_user_file(root, file, updated);
    if (!written.ok()) return by_hand("Could not write " + shown + ": " + written.error, path, entry, false);
  }
  if (existed) return {true, "Added quenz-brolt to " + name + " MCP config", path, false, true};
  return {true, "Created " + name + " MCP config", path, true, false};
}

}  // namespace

std::span<const AgentMCPRow> AGENT_MCP_CONFIG() { return AGENTS; }

// The id must match exactly, including case. The pointer refers into the constant table, so it
// stays valid for the whole run and must not be freed; null means an unknown agent.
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

Json get_opencode_mcp_server_entry() {
  Json entry = Json::object();
  entry["type"] = "local";
  entry["command"] = Json::array({SERVER_NAME, "mcp"});
  return entry;
}

Json get_vscode_mcp_server_entry() {
  const Json standard = get_mcp_server_entry();
  Json entry = Json::object();
  entry["type"] = "stdio";
  // "type" is set before the merge so that it comes first in the ordered object. Taking the rest
  // from the standard entry keeps the two forms in step.
  entry.update(standard);
  return entry;
}

std::string_view get_quenz_brolt_instruction_content() { return INSTRUCTIONS; }

MCPSetupResult configure_mcp_json(const fs::path& project_root, std::string_view agent, bool dry_run) {
  const AgentMCPConfig* config = find_agent_mcp_config(agent);
  if (config == nullptr) return {false, "Unknown agent: " + std::string(agent), std::nullopt};
  const std::string name(config->name);
  // Comes before the path checks so that amp, which has neither a workspace path nor a home file,
  // is told that MCP is unsupported and not that a path is missing.
  if (!config->has_mcp_support) return {false, name + " does not support MCP yet", std::nullopt};
  // home_file is text for the message and need not be a path: for Amazon Q it is a phrase. The
  // result is soft, as nothing went wrong.
  if (config->home_file) {
    // init never writes outside the project.
    return by_hand(name + " reads MCP servers only from " + std::string(*config->home_file) +
                       ": add the quenz-brolt server there by hand",
                   std::nullopt, json_entry({std::string(config->mcp_key)}, config->entry), true);
  }
  // The format functions dereference workspace_path without a test of their own, so this check has
  // to stay ahead of the calls below.
  if (!config->workspace_path || config->workspace_path->empty()) {
    return {false, name + " has no MCP config path defined", std::nullopt};
  }
  if (config->format == OpenCode) return configure_opencode(project_root, *config, dry_run);
  const std::string shown(*config->workspace_path);
  const fs::path file = project_root / shown;
  // write_user_file makes this check again, but only when something is written. Asking here as
  // well lets a dry run give the same answer and stops before a file outside the project is read.
  if (!util::write_stays_inside(file, project_root)) {
    warn(dry_run, "Not writing " + file.string() + ": it is a link that leads outside the project folder");
    // The text to paste must suit the file it is meant for: a TOML table for Codex, a JSON
    // document otherwise.
    const std::string entry = config->format == CodexToml ? std::string(CODEX_TABLE)
                                                          : json_entry({std::string(config->mcp_key)}, config->entry);
    return by_hand(link_message(shown), file.string(), entry, false);
  }
  if (config->format == CodexToml) return configure_codex(project_root, *config, dry_run);
  return configure_json_file(project_root, *config, dry_run);
}

// Does not look at has_mcp_support or home_file, so amp and the agents configured from the home
// folder get the guidance too.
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
    warn(dry_run, "Not writing " + path + ": it is a link that leads outside the project folder");
    return {false, link_message(shown), path};
  }
  if (util::path_exists(file)) {
    std::string error;
    const auto text = util::read_file(file, &error);
    if (!text) return {false, error, path};
    // The block contains arrows outside ASCII; appending it to a text in another encoding would
    // leave a file with two encodings mixed.
    if (!util::utf8::is_valid(*text)) return {false, shown + " is not valid UTF-8 text", path};
    // Looks for the heading anywhere in the file. Agents that share AGENTS.md thus share one
    // block, and the second one set up gets success with nothing written.
    if (text->find(MARKER) != std::string::npos) {
      return {true, name + " instructions already contain quenz-brolt guidance", path};
    }
    if (!dry_run) {
      // The block in the file's own line ends; the user's bytes stay as they are.
      const std::string_view eol = line_end_of(*text);
      // Trailing white space goes first, so the gap has the same size however the file ended: "#
      // Notes" followed by any number of line feeds becomes "# Notes", two blank lines, then the
      // heading.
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

// False covers several outcomes: a link leading outside, a failed read or write, and a file that
// already has the entries. It does not by itself signal an error.
bool configure_mcp_gitignore(const fs::path& project_root, bool dry_run) {
  const fs::path file = project_root / ".gitignore";
  if (!util::write_stays_inside(file, project_root)) {
    warn(dry_run, "Not writing " + file.string() + ": it is a link that leads outside the project folder");
    return false;
  }
  std::string block = std::string(GITIGNORE_HEADER) + "\n";
  if (!util::path_exists(file)) {
    for (const auto entry : GITIGNORE_ENTRIES) block += std::string(entry) + "\n";
    // The short circuit keeps a dry run from reaching the write.
    return dry_run || write_user_file(project_root, file, block).ok();
  }
  const auto text = util::read_file(file);
  if (!text) return false;
  std::vector<std::string> present;
  for (const auto& line : text_lines(*text)) {
    std::string entry = strip_text(line);
    // Comment lines are left out, so a commented-out entry counts as missing. The rest is compared
    // whole: "memory/codebase-index" without the final slash does not match and the entry is
    // added.
    if (!entry.empty() && entry[0] != '#') present.push_back(std::move(entry));
  }
  bool missing = false;
  for (const auto entry : GITIGNORE_ENTRIES) {
    if (std::find(present.begin(), present.end(), entry) != present.end()) continue;
    block += std::string(entry) + "\n";
    missing = true;
  }
  // A flag is needed because `block` already holds the header and so is not empty even when
  // nothing is missing.
  if (!missing) return false;
  if (dry_run) return true;
  // The entries are ASCII: appended as bytes, in the file's own line ends.
  const std::string updated = rstrip_text(*text) + with_line_end("\n\n" + block, line_end_of(*text));
  return write_user_file(project_root, file, updated).ok();
}

std::pair<MCPSetupResult, InstructionSetupResult> setup_mcp_mode(const fs::path& project_root, std::string_view agent,
                                                                 bool dry_run) {
  // No step depends on the success of another. For an unknown agent the first two results report
  // failure, yet .gitignore is still updated, as that step does not ask for the agent.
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

// True means that the server can be set up inside the project, which is narrower than
// has_mcp_support: windsurf, antigravity and q have support but no workspace path. Together with
// amp that leaves out four of the fifteen rows, so get_mcp_supported_agents returns eleven ids.
bool agent_supports_mcp(std::string_view agent) {
  const AgentMCPConfig* config = find_agent_mcp_config(agent);
  return config != nullptr && config->has_mcp_support && config->workspace_path && !config->workspace_path->empty();
}

}  // namespace quenz_brolt::setup
