/*
 * Sets up a project folder for one coding agent and then prints what was made and what to do next.
 * run_init drives the work: it decides whether the tool server replaces the launchers, has
 * create_project_structure write the files, runs the tool-server setup when asked, and passes both
 * results to show_success_message. Texts come from the assets folder or from constants here, and
 * existing files are kept or merged unless force is set. Text files are written through
 * write_user_file, so a path that a link takes out of the project gives a warning instead of a
 * write. The git step comes last in the scaffolding, because its first commit takes in what the
 * earlier steps wrote.
 */
#include "setup/scaffolder.hpp"

#include "core/assets/templates.hpp"
#include "core/repo/config.hpp"
#include "setup/agent_config.hpp"
#include "setup/toolserver_wiring.hpp"
#include "setup/user_files.hpp"
#include "util/console.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/git_run.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/pytext.hpp"
#include "util/repo_json.hpp"
#include "util/utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

namespace quenz_brolt::setup {

namespace {

using util::Json;
using util::escape_markup;

// ---------------------------------------------------------------- built-in texts

constexpr std::string_view DEFAULT_CONFIG_TEXT = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "description": "Quenz Brolt configuration",
  "version": "2.0",
  "project": {
    "type": "personal",
    "guidelineProfile": "personal"
  },
  "workflow": {
    "enableCheckArtifactory": false
  },
  "branching": {
    "pattern": "feature/<num>-<jira>-<shortname>",
    "prefix": "feature/",
    "separator": "-",
    "number_format": {
      "digits": 3,
      "zero_padded": true
    },
    "jira": {
      "required": false,
      "format": "C12345-7890",
      "regex": "^C[0-9]{5}-[0-9]{4}$"
    },
    "directory": {
      "includes_prefix": false,
      "base_path": "specs"
    }
  }
}
)";

// Stands in when the assets hold no AGENTS.md. It names the slash commands, so
// create_project_structure uses it only where such launchers belong to the setup; skills and
// tool-server setups get AGENTS_MD_TOOLS_TEXT.
constexpr std::string_view AGENTS_MD_TEXT = R"(# AGENTS.md

This file provides instructions for AI agents working on this project.

## Project Structure

- `memory/` - Project artifacts (constitution, specs, plans)
- `.analysis/` - Analysis reports (created by analyze-project)

## Workflow Commands

Use the quenz-brolt slash commands in order:
1. /quenz-brolt.constitution - Establish project principles
2. /quenz-brolt.specify - Create baseline specification
3. /quenz-brolt.plan - Create implementation plan
4. /quenz-brolt.tasks - Generate actionable tasks
5. /quenz-brolt.implement - Execute implementation

## Optional Commands

- /quenz-brolt.clarify - Ask structured questions (before plan)
- /quenz-brolt.analyze - Cross-artifact consistency check
- /quenz-brolt.checklist - Generate quality checklist
- /quenz-brolt.analyze-project - Analyze existing project
)";

// The agents guide for an agent without slash commands: the tool server
// (or the command line) is its way into the workflows.
constexpr std::string_view AGENTS_MD_TOOLS_TEXT = R"(# AGENTS.md

This file provides instructions for AI agents working on this project.

## Project Structure

- `memory/` - Project artifacts (constitution, specs, plans)
- `.analysis/` - Analysis reports (created by analyze-project)

## Workflows

Run the quenz-brolt workflows one stage per call, in order:
1. constitution - Establish project principles (`quenz-brolt constitution`, answered in text boxes)
2. specify - Create baseline specification
3. plan - Create implementation plan
4. tasks - Generate actionable tasks
5. implement - Execute implementation

Optional: clarify (ask structured questions, before plan), analyze (cross-artifact consistency check), checklist (generate quality checklist), analyze-project (analyze existing project).

## How a Stage Runs

- Call the MCP tool `quenz_brolt_execute_stage` with `skill` (the workflow) and `stage` (1 for a new run); `quenz_brolt_list_workflows` lists every workflow. Without the MCP tools, run `quenz-brolt <workflow> --json` in the repository root.
- Do what the answer's `prompt` says, run the checks of its `pre_validation` and `post_validation`, and keep to its `guardrails`.
- Record the finished stage with the completion command the answer names, then make the call under `next`.
)";

// Used in two ways: written whole when the project has no .gitignore, and otherwise split by
// template_entries, which takes over only the plain ignore lines. The "!" lines stand at the end
// because in an ignore file the last matching pattern decides.
constexpr std::string_view GITIGNORE_TEMPLATE = R"(# Quenz Brolt Advanced
.analysis/
*.log

# OS
.DS_Store
Thumbs.db

# IDE
.idea/
.vs/
*.swp

# Build outputs
bin/
obj/
dist/
build/
out/
target/

# Dependencies
node_modules/
vendor/
.venv/
venv/
__pycache__/
*.pyc

# Test cache
.pytest_cache/
.coverage
coverage/
.nyc_output/

# Agent directories
.claude/
.github/prompts/
.vscode/
.cursor/
.windsurf/
.gemini/
.augment/
.roo/
.kilocode/
.amazonq/
.antigravity/

# MCP config
.mcp.json
.github/.mcp.json

# Rapid workflow working files
tmp/

# Memory - ignore generated content
memory/codebase-index/

# Explicitly include project artifacts
!memory/config.json
!memory/constitution.md
!AGENTS.md
)";

// Ties an agent id to the ignore lines for its settings folders. Both members only refer to text
// and arrays held elsewhere, so whatever they point at must have static storage.
struct GitignoreRules {
  std::string_view agent;
  std::span<const std::string_view> rules;
};

// Each agent's rules are a named array because a span in the table below owns nothing; a list
// written directly in a row would not outlive the initialisation.
constexpr std::string_view CLAUDE_RULES[] = {".claude/"};
constexpr std::string_view COPILOT_RULES[] = {".github/prompts/", ".vscode/"};
constexpr std::string_view CURSOR_RULES[] = {".cursor/"};
constexpr std::string_view WINDSURF_RULES[] = {".windsurf/"};
constexpr std::string_view GEMINI_RULES[] = {".gemini/"};
constexpr std::string_view AUGGIE_RULES[] = {".augment/"};
constexpr std::string_view ROO_RULES[] = {".roo/"};
constexpr std::string_view KILOCODE_RULES[] = {".kilocode/"};
constexpr std::string_view Q_RULES[] = {".amazonq/"};
constexpr std::string_view ANTIGRAVITY_RULES[] = {".antigravity/"};

// An agent without a row here, such as codex or qwen, has no rules of its own, and
// ensure_gitignore_rules then leaves the file alone.
constexpr GitignoreRules AGENT_GITIGNORE_RULES[] = {
    {"claude", CLAUDE_RULES},       {"copilot", COPILOT_RULES}, {"cursor-agent", CURSOR_RULES},
    {"windsurf", WINDSURF_RULES},   {"gemini", GEMINI_RULES},   {"auggie", AUGGIE_RULES},
    {"roo", ROO_RULES},             {"kilocode", KILOCODE_RULES}, {"q", Q_RULES},
    {"antigravity", ANTIGRAVITY_RULES},
};

// Each row gives the agent id, the folder and file of its settings, and the format key that
// approve_location and approve_value switch on. The key can differ from the id: copilot uses
// "vscode" and q uses "amazonq". A new format needs a row in approve_location too, or its list
// lands under the default key.
constexpr AgentSettingsRow SETTINGS_ROWS[] = {
    {"claude", ".claude", "settings.json", "claude"},
    {"copilot", ".vscode", "settings.json", "vscode"},
    {"cursor-agent", ".cursor", "settings.json", "cursor"},
    {"windsurf", ".windsurf", "settings.json", "windsurf"},
    {"gemini", ".gemini", "settings.json", "gemini"},
    {"auggie", ".augment", "settings.json", "auggie"},
    {"roo", ".roo", "settings.json", "roo"},
    {"kilocode", ".kilocode", "settings.json", "kilocode"},
    {"q", ".amazonq", "settings.json", "amazonq"},
    {"antigravity", ".antigravity", "settings.json", "antigravity"},
};

// The dots belong to the name: this is one key at the top level of the settings document, not a
// path through nested objects.
constexpr std::string_view VSCODE_APPROVE = "chat.tools.terminal.autoApprove";
// This key and the next one are companions of the approve object; place_approve_value adds them
// only where they are absent.
constexpr std::string_view VSCODE_CHORDS = "terminal.integrated.allowChords";
constexpr std::string_view VSCODE_SKIP_SHELL = "terminal.integrated.commandsToSkipShell";

// ---------------------------------------------------------------- helpers

fs::path assets() { return core::assets::get_assets_base(); }

// An asset's text; an asset that exists but cannot be read stops the run.
std::string read_asset(const fs::path& path) {
  // Callers that treat a missing asset as normal must test for the path first, since a failed read
  // throws here.
  std::string error;
  auto text = util::read_file(path, &error);
  if (!text) throw util::OsError("Could not read " + path.string() + ": " + error);
  // Checked before the text is parsed or copied into a project file, so bad bytes in an asset end
  // the run at their source.
  if (!util::utf8::is_valid(*text)) throw util::OsError(path.string() + " is not valid UTF-8 text");
  return std::move(*text);
}

// Takes the plain path and escapes it here, because the console reads square brackets as markup; a
// path escaped by the caller would be escaped twice.
std::string link_warning(const std::string& shown) {
  return "[yellow]Warning: Not writing " + escape_markup(shown) +
         " - it is a link that leads outside the project folder[/yellow]";
}

// A file the scaffolding writes: false, with a warning, when it would go
// through a link out of the project; any other failure stops the run.
bool write_project_file(const fs::path& project, const fs::path& file, std::string_view content,
                        util::Console& console) {
  // The result tells only whether the file was written. Callers that ignore it carry on with the
  // next file after the warning.
  const WriteResult written = write_user_file(project, file, content);
  if (written.ok()) return true;
  const std::string shown = shown_path(project, file);
  // Only this outcome is soft. Denied and Failed both reach the throw below, unlike in
  // append_to_gitignore, where Denied is a warning as well.
  if (written.outcome == WriteOutcome::LeadsOutside) {
    console.print(link_warning(shown));
    return false;
  }
  throw util::OsError("Could not write " + shown + ": " + written.error);
}

// The texts of a JSON list, in order; other items are skipped.
std::vector<std::string> texts_of(const Json* list) {
  // A null pointer stands for an absent key and gives an empty list, so the result of util::member
  // can be passed in unchecked.
  std::vector<std::string> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const auto& item : *list) {
    // For example, ["git status *", 5, "ls *"] gives "git status *" and "ls *".
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// Where a format keeps its approve list: one or two nested keys.
std::vector<std::string> approve_location(std::string_view format) {
  // One row per settings format. The result of the lookup has one or two keys, and the callers
  // rely on that: they read location[0] unchecked and take a size of 2 to mean a nested list.
  struct Location {
    std::string_view format;
    std::string_view outer;
    std::string_view inner;  // empty: the list is at `outer`
  };
  // The windsurf key contains a dot and, like the vscode one, is a single name with no inner key.
  static constexpr Location LOCATIONS[] = {
      {"vscode", VSCODE_APPROVE, ""},
      {"claude", "permissions", "allow"},
      {"cursor", "terminalCommands", "allowedCommands"},
      {"windsurf", "cascade.allowedCommands", ""},
      {"gemini", "tools", "allowed"},
      {"auggie", "cli", "approvedCommands"},
      {"roo", "terminal", "autoApprove"},
      {"kilocode", "commands", "approved"},
      {"amazonq", "shell", "approvedCommands"},
      {"antigravity", "autoApprove", "commands"},
  };
  for (const auto& l : LOCATIONS) {
    if (l.format != format) continue;
    if (l.inner.empty()) return {std::string(l.outer)};
    return {std::string(l.outer), std::string(l.inner)};
  }
  // A format without a row keeps its list under this one key at the top level.
  return {"approvedCommands"};
}

// The approve entry of a document, nullptr when a key on the way is absent.
const Json* approve_entry(const Json& doc, const std::vector<std::string>& location) {
  // The pointer returned leads into doc, so it is good only while doc lives and is not changed.
  const Json* at = &doc;
  for (const auto& key : location) {
    at = util::member(*at, key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

// The approve list of a settings document (for vscode the keys of its object).
std::vector<std::string> existing_permissions_of(const Json& doc, std::string_view format) {
  // An absent entry counts as an empty list. The texts are copied out, so the result may outlive
  // the document.
  const Json* entry = approve_entry(doc, approve_location(format));
  if (entry == nullptr) return {};
  // The other formats hold a list, where anything that is not a text is passed over.
  if (format != "vscode") return texts_of(entry);
  std::vector<std::string> keys;
  if (entry->is_object()) {
    // Keys count whatever their value is, so a pattern set to false is listed too;
    // place_approve_value later keeps that false.
    for (const auto& item : entry->items()) keys.push_back(item.key());
  }
  return keys;
}

// Why the approve entries of an existing document cannot be merged without
// losing what is there; none when they can.
std::optional<std::string> approve_problem(const Json& doc, std::string_view format) {
  // Has to pass before place_approve_value touches a document read from disk: that function
  // indexes the containers by key, which the JSON library refuses on a value that is neither an
  // object nor null.
  if (!doc.is_object()) return "its top level is not an object";
  const auto location = approve_location(format);
  const Json* outer = util::member(doc, location[0]);
  // An absent key is no problem, as the container can be added without touching anything else. The
  // same holds for the inner key below.
  if (outer == nullptr) return std::nullopt;
  const Json* entry = outer;
  if (location.size() == 2) {
    if (!outer->is_object()) return "\"" + location[0] + "\" is not an object";
    entry = util::member(*outer, location[1]);
    if (entry == nullptr) return std::nullopt;
  }
  // Builds the name shown in the message, for claude both keys "permissions" and "allow" joined by
  // an arrow.
  std::string name = "\"" + location[0] + "\"";
  if (location.size() == 2) name += " \u2192 \"" + location[1] + "\"";
  if (format == "vscode") {
    if (!entry->is_object()) return name + " is not an object";
    return std::nullopt;
  }
  // A list with one number in it is refused as a whole: texts_of would skip the number, and the
  // rewritten list would then lose it.
  if (!entry->is_array() || !std::all_of(entry->begin(), entry->end(), [](const Json& j) { return j.is_string(); })) {
    return name + " is not a list of texts";
  }
  return std::nullopt;
}

// The approve entry generated for a format: the list, or for vscode the object.
Json approve_value(std::string_view format, const std::vector<std::string>& patterns,
                   const std::vector<std::string>& agent_permissions, const std::vector<std::string>& existing) {
  // Claude's list keeps its order instead of being sorted: the agent's own permissions first, then
  // the existing entries, then the generated ones. A repeated entry stays at its first place. This
  // is the only format that uses agent_permissions.
  if (format == "claude") {
    std::vector<std::string> allow = agent_permissions;
    auto add = [&](const std::string& p) {
      if (std::find(allow.begin(), allow.end(), p) == allow.end()) allow.push_back(p);
    };
    for (const auto& p : existing) add(p);
    // The pattern "git status *" has the prefix "git status" and becomes "Bash(git status:*)".
    for (const auto& prefix : extract_command_prefixes(patterns)) add("Bash(" + prefix + ":*)");
    return allow;
  }
  std::vector<std::string> merged;
  if (format == "gemini") {
    // Here "git status *" becomes "run_shell_command(git status)". Existing entries are added
    // later as they stand, since they are already in this form.
    for (const auto& prefix : extract_command_prefixes(patterns)) merged.push_back("run_shell_command(" + prefix + ")");
  } else {
    merged = patterns;
  }
  merged.insert(merged.end(), existing.begin(), existing.end());
  // The sort must come first, because std::unique drops only neighbours that are equal. It also
  // makes the output independent of the order of the input lists.
  std::sort(merged.begin(), merged.end());
  merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
  if (format != "vscode") return merged;
  Json approve = Json::object();
  // Each name gets true here, names from the existing file included; their real values are put
  // right in place_approve_value, which does not overwrite a key that is present.
  for (const auto& p : merged) approve[p] = true;
  return approve;
}

// Sets the approve entry of `doc`, adding missing containers at the end. An
// existing vscode approve object keeps its entries and their values.
void place_approve_value(Json& doc, std::string_view format, Json value, bool keep_existing) {
  // The document must be an object, and an outer key already in it must hold an object; a new
  // empty document or one that approve_problem accepts meets this. Without keep_existing the entry
  // is replaced whole.
  const auto location = approve_location(format);
  Json* at = &doc;
  if (location.size() == 2) {
    // A missing outer container is created empty, while one that is present keeps its other
    // members, such as further keys beside "allow" under "permissions".
    if (!at->contains(location[0])) (*at)[location[0]] = Json::object();
    at = &(*at)[location[0]];
  }
  const std::string& key = location.back();
  // With {"git push": false} in the file and both "git push" and "ls" generated as true, the
  // result keeps "git push" at false and gains "ls" at true. The list formats need no such step,
  // as approve_value has already merged their existing entries.
  if (format == "vscode" && keep_existing && at->contains(key)) {
    Json& approve = (*at)[key];
    for (const auto& [pattern, flag] : value.items()) {
      if (!approve.contains(pattern)) approve[pattern] = flag;
    }
  } else {
    (*at)[key] = std::move(value);
  }
  // The two companion settings are added only when absent, so a value chosen by the user survives,
  // even when force regenerates the approve object.
  if (format == "vscode") {
    if (!doc.contains(VSCODE_CHORDS)) doc[std::string(VSCODE_CHORDS)] = false;
    if (!doc.contains(VSCODE_SKIP_SHELL)) doc[std::string(VSCODE_SKIP_SHELL)] = Json::array();
  }
}

// The entries are views into the template, not copies, so the template text must outlive the
// result.
std::vector<std::string_view> template_entries(std::string_view template_) {
  std::vector<std::string_view> entries;
  std::size_t start = 0;
  while (start < template_.size()) {
    std::size_t end = template_.find('\n', start);
    // The last line may lack its line end; it then runs to the end of the text, and start moves
    // past the size, which ends the loop.
    if (end == std::string_view::npos) end = template_.size();
    const std::string_view line = template_.substr(start, end - start);
    start = end + 1;
    // The blank test has to come first, as an empty line has no first character to look at.
    // Comments and "!" lines are left out, so neither is ever added to an existing file.
    if (strip_text(line).empty() || line[0] == '#' || line[0] == '!') continue;
    entries.push_back(line);
  }
  return entries;
}

// Appends a block to an existing ignore file; the entries are ASCII, so the
// file's own bytes and line ends stay as they are.
bool append_to_gitignore(const fs::path& file, const std::string& text, const std::string& block,
                         const std::string& locked_warning, const std::string& done, util::Console& console) {
  // The file's own folder serves as the project boundary for the link check, so the ignore file
  // must lie directly in the project root.
  const fs::path project = file.parent_path();
  // Trailing white space is cut first, and the block brings its own two leading line breaks, so
  // one blank line separates old and new text however the file ended.
  const std::string updated = rstrip_text(text) + with_line_end(block, line_end_of(text));
  const WriteResult written = write_user_file(project, file, updated);
  switch (written.outcome) {
    case WriteOutcome::Written:
      console.print(done);
      return true;
    // A refused write is only a warning here, since the project works without the extra ignore
    // lines and the user can add them later.
    case WriteOutcome::Denied:
      console.print(locked_warning);
      return false;
    case WriteOutcome::LeadsOutside:
      console.print(link_warning(".gitignore"));
      return false;
    // Leaves the switch for the throw below; any other write failure ends the run.
    case WriteOutcome::Failed:
      break;
  }
  throw util::OsError("Could not write .gitignore: " + written.error);
}

// Returns the entries that do not occur in the text, joined by line breaks with none at the end,
// and puts their number in count. The callers change nothing when that number is 0, so running
// init again does not add the same block twice.
std::string missing_of(const std::string& text, std::span<const std::string_view> entries,
                       std::size_t* count) {
  std::string lines;
  *count = 0;
  for (const auto entry : entries) {
    // An entry counts as present when its characters occur anywhere in the text, so "/bin/" in the
    // file covers "bin/".
    if (text.find(entry) != std::string::npos) continue;
    if (*count > 0) lines += "\n";
    lines += entry;
    ++*count;
  }
  return lines;
}

}  // namespace

// ---------------------------------------------------------------- assets

std::string get_default_config() {
  // The asset wins over the built-in text. An asset that is there but unreadable throws instead of
  // falling back, so a broken installation does not pass unnoticed.
  const fs::path path = assets() / "config-template.json";
  return util::path_exists(path) ? read_asset(path) : std::string(DEFAULT_CONFIG_TEXT);
}

// Follows the same rule as get_default_config: the asset first, the constant only when there is
// none.
std::string get_agents_md_content() {
  const fs::path path = assets() / "AGENTS.md";
  return util::path_exists(path) ? read_asset(path) : std::string(AGENTS_MD_TEXT);
}

// There is no built-in substitute for the guidelines: without the folder the result is empty, and
// the scaffolding skips the copy.
std::optional<fs::path> get_guidelines_path() {
  const fs::path path = assets() / "guidelines";
  if (util::is_directory(path)) return path;
  return std::nullopt;
}

// ---------------------------------------------------------------- settings

std::span<const AgentSettingsRow> AGENT_SETTINGS_CONFIG() { return SETTINGS_ROWS; }

// The pointer leads into a constant table and stays good for the whole run; nullptr means that no
// settings file is generated for the agent.
const AgentSettingsRow* find_agent_settings(std::string_view agent) {
  for (const auto& row : SETTINGS_ROWS) {
    if (row.id == agent) return &row;
  }
  return nullptr;
}

// A missing or malformed list prints a message and gives an empty result, so init goes on with
// whatever the agent template and the existing file supply. A list that exists but cannot be read
// still throws from read_asset.
std::vector<std::string> load_approve_list(util::Console& console) {
  const fs::path path = assets() / "templates" / "approve-list.json";
  const std::string shown = escape_markup(path.string());
  if (!util::path_exists(path)) {
    console.print("[yellow]Warning: Approve list not found: " + shown + "[/yellow]");
    return {};
  }
  Json doc;
  try {
    doc = util::parse_json(read_asset(path));
  } catch (const util::JsonParseError& e) {
    console.print("[red]Error: Failed to parse approve list: " + escape_markup(e.what()) + "[/red]");
    return {};
  }
  std::vector<std::string> patterns = texts_of(util::member(doc, "patterns"));
  // Also covers a document with no "patterns" key and one whose items are not texts, since
  // texts_of gives an empty list for both.
  if (patterns.empty()) console.print("[yellow]Warning: No patterns found in " + shown + "[/yellow]");
  return patterns;
}

// A missing template is the normal case and stays silent, unlike the shared approve list. The
// lookup under "permissions" and "allow" is the same for each agent, but approve_value uses the
// result only for the claude format.
std::vector<std::string> load_agent_specific_permissions(std::string_view agent, util::Console& console) {
  const fs::path path = assets() / "templates" / (std::string(agent) + "-settings.json");
  if (!util::path_exists(path)) return {};
  try {
    const Json doc = util::parse_json(read_asset(path));
    return texts_of(util::member(doc, "permissions", "allow"));
  } catch (const util::JsonParseError& e) {
    console.print("[red]Error: Failed to parse " + escape_markup(agent) + " settings template: " +
                  escape_markup(e.what()) + "[/red]");
    return {};
  }
}

// Both "git  status *" and "git status" give "git status", and the set keeps it once, in sorted
// order. A pattern of stars alone shrinks to nothing and is dropped; otherwise it would yield an
// entry with an empty command.
std::set<std::string> extract_command_prefixes(const std::vector<std::string>& patterns) {
  std::set<std::string> prefixes;
  for (const auto& pattern : patterns) {
    // Words are joined by single blanks; trailing "*" words and characters go.
    std::string prefix = util::join(util::py_split_ws(pattern), " ");
    while (!prefix.empty() && (prefix.back() == '*' || prefix.back() == ' ')) prefix.pop_back();
    if (!prefix.empty()) prefixes.insert(std::move(prefix));
  }
  return prefixes;
}

// Text that does not parse counts as having no permissions. A caller that must not overwrite such
// a file needs its own check, as create_agent_settings has.
std::vector<std::string> extract_existing_permissions(std::string_view content, std::string_view agent_format) {
  try {
    return existing_permissions_of(util::parse_json(content), agent_format);
  } catch (const util::JsonParseError&) {
    return {};
  }
}

// Builds a document from nothing, so there is no earlier entry to keep and the last argument is
// false. For claude the outcome has the shape {"permissions": {"allow": [...]}}.
std::string generate_agent_settings(std::string_view agent_format, const std::vector<std::string>& patterns,
                                    const std::vector<std::string>& agent_permissions,
                                    const std::vector<std::string>& existing_permissions) {
  Json doc = Json::object();
  place_approve_value(doc, agent_format, approve_value(agent_format, patterns, agent_permissions, existing_permissions),
                      false);
  return util::to_json(doc);
}

// True means the settings are in place, also when the file already held everything and was not
// written. False means the agent has no settings row, or the file was left as it was after a
// warning.
bool create_agent_settings(const fs::path& project_path, std::string_view agent, bool force, util::Console& console) {
  const AgentSettingsRow* row = find_agent_settings(agent);
  if (row == nullptr) return false;
  const fs::path file = project_path / row->dir / row->file;
  const std::string shown = std::string(row->dir) + "/" + std::string(row->file);
  const std::vector<std::string> patterns = load_approve_list(console);
  const std::vector<std::string> agent_permissions = load_agent_specific_permissions(agent, console);
  // Tested before the file is read, so a settings path that leads out of the project is neither
  // merged nor written.
  if (!util::write_stays_inside(file, project_path)) {
    console.print(link_warning(shown));
    return false;
  }

  // An existing document is merged (with force only its approve entries are
  // regenerated); one that cannot be merged, or whose values a rewrite would
  // change, is left as it is.
  std::optional<Json> doc;
  // Kept next to the parsed document because the check before a rewrite works on the original
  // text.
  std::optional<std::string> text;
  // Stays empty with force, so approve_value then builds the entry from the templates alone.
  std::vector<std::string> existing;
  // Gives up on the file but prints the entries that would have gone in, so the user can add them
  // by hand. It captures by reference and so sees the existing patterns collected up to the moment
  // it is called. It returns false so that callers can return its result directly.
  auto leave = [&](const std::string& why, const std::string& problem) {
    Json entries = Json::object();
    place_approve_value(entries, row->format, approve_value(row->format, patterns, agent_permissions, existing), false);
    console.print("[yellow]Warning: " + why + " " + shown + " (" + escape_markup(problem) +
                  ") - left it unchanged; add the auto-approve entries by hand[/yellow]");
    console.print(escape_markup(util::to_json(entries)));
    return false;
  };
  if (util::path_exists(file)) {
    std::string error;
    text = util::read_file(file, &error);
    // An unreadable file ends the attempt here; going on would treat it as absent and write over
    // it.
    if (!text) {
      console.print("[yellow]Warning: Could not read existing config: " + escape_markup(error) + "[/yellow]");
      return false;
    }
    // A file with only white space has nothing to lose: doc stays unset and the file is written as
    // if it were new.
    if (!util::is_blank(*text)) {
      std::optional<std::string> problem;
      try {
        doc = util::parse_json_unique(*text);
        // Applies with force too: only the approve entry is regenerated then, but the containers
        // around it must still have the expected shape.
        problem = approve_problem(*doc, row->format);
      } catch (const util::JsonParseError& e) {
        problem = e.what();
      }
      if (problem) return leave("Could not parse", *problem);
      // With force the old entries are not gathered, so patterns that only the file had disappear
      // from a list. Without it they are merged into the new value.
      if (!force) {
        existing = existing_permissions_of(*doc, row->format);
        if (!existing.empty()) {
          console.print("[cyan]Merging with existing " + shown + " (" + std::to_string(existing.size()) +
                        " patterns)[/cyan]");
        }
      }
    }
  }
  Json value = approve_value(row->format, patterns, agent_permissions, existing);
  // The message depends on the patterns found, so a run with force reports "Generated" even when
  // the file existed.
  const auto done = [&] {
    if (!existing.empty()) {
      console.print("[green]Updated " + shown + " with merged auto-approve patterns[/green]");
    } else {
      console.print("[green]Generated " + shown + " with auto-approve patterns[/green]");
    }
    return true;
  };
  if (doc) {
    // Works on a copy so that the result can be compared with what was read.
    Json merged = *doc;
    place_approve_value(merged, row->format, std::move(value), !force);
    // A document that already holds every entry keeps its bytes.
    if (merged == *doc) return done();
    // Reached only when something has to change. The order matters: a document that would not
    // survive a rewrite is still fine as long as nothing needs adding.
    try {
      util::parse_rewritable_json(*text);
    } catch (const util::JsonParseError& e) {
      return leave("Could not update", e.what());
    }
    if (!write_project_file(project_path, file, util::to_json(merged), console)) return false;
    return done();
  }
  // Used for a missing or blank file; with no document to merge into, the value is placed in a new
  // one.
  Json fresh = Json::object();
  place_approve_value(fresh, row->format, std::move(value), false);
  if (!write_project_file(project_path, file, util::to_json(fresh), console)) return false;
  return done();
}

// ---------------------------------------------------------------- scaffolding

std::string_view gitignore_template() { return GITIGNORE_TEMPLATE; }

// An unknown agent gives an empty span, which the caller reads as nothing to do.
std::span<const std::string_view> agent_gitignore_rules(std::string_view agent) {
  for (const auto& row : AGENT_GITIGNORE_RULES) {
    if (row.agent == agent) return row.rules;
  }
  return {};
}

// False covers several cases: the file cannot be read, nothing is missing, or the write was turned
// down with a warning. Only a completed write gives true.
bool ensure_gitignore_entries(const fs::path& gitignore_file, std::string_view template_, util::Console& console) {
  const auto text = util::read_file(gitignore_file);
  if (!text) return false;
  const auto entries = template_entries(template_);
  std::size_t count = 0;
  const std::string missing = missing_of(*text, entries, &count);
  if (count == 0) return false;
  // With "*.log" and "tmp/" missing, the block is the heading line followed by those two lines.
  // missing has no line end of its own, so one is added here.
  return append_to_gitignore(gitignore_file, *text, "\n\n# Quenz Brolt Advanced\n" + missing + "\n",
                             "[yellow]Warning: Could not update .gitignore (file locked)[/yellow]",
                             "[yellow]Updated .gitignore with " + std::to_string(count) + " missing entries[/yellow]",
                             console);
}

// Reads the file anew instead of taking the text from its caller, so rules that
// ensure_gitignore_entries has just appended are found and not added a second time.
bool ensure_gitignore_rules(const fs::path& project_path, std::string_view agent, util::Console& console) {
  const auto rules = agent_gitignore_rules(agent);
  const fs::path file = project_path / ".gitignore";
  if (rules.empty() || !util::path_exists(file)) return false;
  const auto text = util::read_file(file);
  if (!text) return false;
  std::size_t count = 0;
  const std::string missing = missing_of(*text, rules, &count);
  if (count == 0) return false;
  const std::string id = escape_markup(agent);
  return append_to_gitignore(file, *text, "\n\n# " + util::py_title(agent) + " agent settings\n" + missing + "\n",
                             "[yellow]Warning: Could not update .gitignore (file locked) - add " + id +
                                 " rules manually[/yellow]",
                             "[yellow]Updated .gitignore with " + id + " rules[/yellow]", console);
}

// Claude is looked for in its own folder under the home folder first, because a copy there need
// not be on the search path.
bool check_tool(std::string_view tool) {
  if (tool == "claude") {
    // An empty HOME is treated like an unset one: joined to it, the path would be relative and
    // would be looked up in the working folder.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
      if (util::path_exists(fs::path(home) / ".claude" / "local" / "claude")) return true;
    }
  }
  return util::which(tool).has_value();
}

// Also true for a folder somewhere inside a larger repository, so init does not start a nested one
// there. Any failure of the command counts as no repository, a missing git included; the caller
// then asks check_tool which of the two it is.
bool is_git_repo(const fs::path& path) {
  util::GitOptions options;
  options.cwd = path;
  options.timeout = std::chrono::seconds(30);
  return util::run_git({"rev-parse", "--is-inside-work-tree"}, options).ok();
}

// Gives true with no text, or false with the reason. Nothing is rolled back: when the commit
// fails, the new repository and its staged files remain.
std::pair<bool, std::optional<std::string>> init_git_repo(const fs::path& project_path) {
  struct Step {
    std::vector<std::string> args;
    std::chrono::seconds timeout;
  };
  // The steps build on each other, so the first failure ends the loop. Adding and committing get
  // more time than init, as their cost grows with the number of files in the folder.
  const Step steps[] = {
      {{"init"}, std::chrono::seconds(30)},
      {{"add", "."}, std::chrono::seconds(60)},
      {{"commit", "-m", "Initial commit from quenz-brolt"}, std::chrono::seconds(60)},
  };
  for (const auto& step : steps) {
    util::GitOptions options;
    options.cwd = project_path;
    options.timeout = step.timeout;
    const util::ProcessResult result = util::run_git(step.args, options);
    if (result.ok()) continue;
    // Tested on its own because a step that ran out of time gets a fixed message instead of the
    // text built from git's answer.
    if (result.status == util::ProcessStatus::TimedOut) return {false, "git operation timed out"};
    return {false, util::git_failure_text(step.args, result)};
  }
  return {true, std::nullopt};
}

// Returns false only for an unknown agent, and does so before anything is created. File errors
// after that point are thrown, while trouble with links or git is reported and does not change the
// result.
bool create_project_structure(const fs::path& project_path, std::string_view agent, const ProjectOptions& options,
                              util::Console& console) {
  const AgentConfig* config = find_agent_config(agent);
  if (config == nullptr) {
    console.print("[red]Error:[/red] Unknown agent '" + escape_markup(agent) + "'");
    console.print("Available agents: " + util::join(get_all_agents(), ", "));
    return false;
  }
  const fs::path& project = project_path;
  fs::create_directories(project);

  fs::create_directories(project / "memory");
  const fs::path config_file = project / core::repo::CONFIG_PATH;
  // An existing configuration is replaced only with force. This repeats below for the launchers
  // and AGENTS.md.
  if (!util::path_exists(config_file) || options.force) {
    write_project_file(project, config_file, get_default_config(), console);
  }

  // Two reasons lead to no launchers: the tool server takes their place, or the agent reads none
  // from the project. The choice of the guide below depends on this as well.
  const bool launchers = !options.mcp_mode && writes_launchers(agent);
  if (launchers) {
    const auto [folder, subfolder] = get_agent_commands_path(agent);
    const fs::path commands = project / folder / subfolder;
    // Has to come before create_directories, which would follow a link and make folders outside
    // the project.
    if (!util::write_stays_inside(commands, project)) {
      console.print(link_warning(folder + "/" + subfolder));
    } else {
      fs::create_directories(commands);
      const LauncherFormat format = get_launcher_format(agent);
      const std::string arguments = get_launcher_arguments(agent);
      for (const auto& command : WORKFLOW_COMMANDS()) {
        const std::string name = get_launcher_file(agent, command.id);
        const fs::path launcher = commands / name;
        // Checked per launcher, so launchers that are missing are still added next to those the
        // user has changed.
        if (util::path_exists(launcher) && !options.force) {
          console.print("[yellow]Skipping existing:[/yellow] " + name);
          continue;
        }
        write_project_file(project, launcher,
                           get_launcher_content(command.id, command.description, format, arguments), console);
      }
    }
  }

  // The slash commands the guide names exist only where they were written.
  const fs::path agents_md = project / "AGENTS.md";
  if (!util::path_exists(agents_md) || options.force) {
    // Skills are excluded because they are called by name, for example "quenz-brolt-plan", and the
    // first guide lists calls such as "/quenz-brolt.plan".
    const bool slash = launchers && get_launcher_format(agent) != LauncherFormat::Skill;
    write_project_file(project, agents_md, slash ? get_agents_md_content() : std::string(AGENTS_MD_TOOLS_TEXT),
                       console);
  }

  if (const auto guidelines = get_guidelines_path()) {
    const fs::path target = project / ".guidelines";
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // present and is kept, or with force removed, instead of being taken for a free name.
    const bool present = fs::exists(fs::symlink_status(target, ec));
    if (!present || options.force) {
      // remove_all takes a link itself away, never what it leads to.
      if (present) fs::remove_all(target);
      // The old folder must be gone by now: without an overwrite option the copy fails on a file
      // that already exists. Force therefore replaces the folder as a whole, files added to it
      // included.
      fs::copy(*guidelines, target, fs::copy_options::recursive);
      console.print("[green]Copied .guidelines/ baseline[/green]");
    }
  }

  create_agent_settings(project, agent, options.force, console);
  // The VS Code settings are written for the other agents too; the test keeps copilot from being
  // handled twice.
  if (agent != "copilot") create_agent_settings(project, "copilot", options.force, console);

  const fs::path gitignore = project / ".gitignore";
  // A new file gets the full template with its comments and "!" lines, whereas an existing one
  // only gains the entries it lacks.
  if (!util::path_exists(gitignore)) {
    write_project_file(project, gitignore, GITIGNORE_TEMPLATE, console);
  } else {
    ensure_gitignore_entries(gitignore, GITIGNORE_TEMPLATE, console);
    ensure_gitignore_rules(project, agent, console);
    if (agent != "copilot") ensure_gitignore_rules(project, "copilot", console);
  }

  // All files are written at this point, so skipping git leaves the project otherwise complete.
  if (options.no_git) return true;
  // An existing repository is left alone: nothing is staged or committed in it.
  if (is_git_repo(project)) {
    console.print("[cyan]Git repository already exists[/cyan]");
  } else if (check_tool("git")) {
    const auto [ok, error] = init_git_repo(project);
    if (ok) {
      console.print("[green]Git repository initialized[/green]");
    } else {
      // Git is a convenience here, so a failure is shown and the scaffolding still counts as done.
      console.print("[yellow]Git init failed:[/yellow] " + escape_markup(error.value_or("")));
    }
  } else {
    console.print("[yellow]Git not found - skipping repository init[/yellow]");
  }
  return true;
}

// ---------------------------------------------------------------- report

void show_success_message(const fs::path& project_path, std::string_view agent, bool is_current_dir,
                          const InitOutcome& outcome, util::Console& console) {
  const AgentConfig* config = find_agent_config(agent);
  // The agent must already have been accepted; run_init gets here only after
  // create_project_structure has returned true.
  if (config == nullptr) throw util::KeyError("Unknown agent: " + std::string(agent));
  const std::string folder_name = escape_markup(project_path.filename().string());
  const std::string agent_name(config->name);
  const auto [folder, subfolder] = get_agent_commands_path(agent);
  // The mcp result is set only when that mode was asked for, so its presence tells the mode and
  // its success flag tells whether the server was registered.
  const bool mcp_mode = outcome.mcp.has_value();
  const bool registered = mcp_mode && outcome.mcp->success;
  // outcome.launchers says only that the tool server did not replace them; the agent's format must
  // allow them as well.
  const bool launchers = outcome.launchers && writes_launchers(agent);

  // Each path once, under the first label that names it.
  util::Tree tree{"[cyan]" + folder_name + "/[/cyan]", {}};
  // Holds the paths relative to the project that are already in the tree. insert reports whether a
  // path is new, so the test and the entry are one step.
  std::set<std::string> shown;
  auto leaf = [&](const std::optional<std::string>& path, const std::string& note) {
    if (!path) return;
    const std::string rel = shown_path(project_path, *path);
    if (shown.insert(rel).second) tree.add("[cyan]" + escape_markup(rel) + "[/cyan] (" + note + ")");
  };
  // Adds the folder as a node with the file below it, but records the joined path, so a settings
  // file already shown as the MCP config is not listed again.
  auto file_in = [&](std::string_view dir, std::string_view file) {
    const std::string rel = std::string(dir) + "/" + std::string(file);
    if (!shown.insert(rel).second) return;
    tree.add("[cyan]" + std::string(dir) + "/[/cyan]").add(std::string(file));
  };
  if (launchers) {
    util::Tree& commands = tree.add("[cyan]" + folder + "/[/cyan]").add("[cyan]" + subfolder + "/[/cyan]");
    for (const auto& command : WORKFLOW_COMMANDS()) commands.add(get_launcher_file(agent, command.id));
  }
  // A path is listed only after its step succeeded; a failed registration may still carry a path
  // that was not written.
  if (registered) leaf(outcome.mcp->path, "MCP config");
  if (outcome.instructions && outcome.instructions->success) leaf(outcome.instructions->path, "AI instructions");
  util::Tree& guidelines = tree.add("[cyan].guidelines/[/cyan]");
  guidelines.add("base/");
  guidelines.add("profiles/");
  tree.add("[cyan]memory/[/cyan]").add("config.json");
  if (const AgentSettingsRow* settings = find_agent_settings(agent)) file_in(settings->dir, settings->file);
  if (agent != "copilot") file_in(".vscode", "settings.json");
  // These two come last and go through the same set, since the instructions step may already have
  // listed AGENTS.md.
  for (const char* name : {"AGENTS.md", ".gitignore"}) {
    if (shown.insert(name).second) tree.add(name);
  }

  auto panel = [&console](std::string content, std::string title, std::string border) {
    console.print();
    console.print_panel(util::Panel{std::move(content), std::move(title), std::move(border)});
  };
  panel(util::tree_markup(tree), "[bold green]Project Created[/bold green]", "green");

  std::vector<std::string> steps;
  // The counter moves on only when a step is added, so the numbers have no gaps whichever of the
  // conditional steps are left out.
  int n = 1;
  auto step = [&](const std::string& text) { steps.push_back(std::to_string(n++) + ". " + text); };
  if (!is_current_dir) step("[cyan]cd " + folder_name + "[/cyan]");
  if (!writes_launchers(agent)) {
    step(agent_name + " reads saved prompts only from your home folder: no launchers were written");
  }
  if (registered) {
    step(agent_name + " will auto-detect MCP tools");
  } else if (mcp_mode && !outcome.mcp->manual_entry.empty()) {
    // Refers to the entry that run_init prints before this report, so the report must stay after
    // that output.
    step("Add the quenz-brolt MCP server by hand, as printed above");
  }
  const auto call = [&](std::string_view command) {
    return "[cyan]" + get_launcher_call(agent, command) + "[/cyan]";
  };
  if (launchers) {
    static constexpr std::pair<std::string_view, std::string_view> MAIN_COMMANDS[] = {
        {"constitution", "Establish project principles"}, {"specify", "Create baseline specification"},
        {"plan", "Create implementation plan"},           {"tasks", "Generate actionable tasks"},
        {"implement", "Execute implementation"},          {"tests", "Iterative tests (optional)"},
        {"review", "Iterative review (optional)"},
    };
    const bool skills = get_launcher_format(agent) == LauncherFormat::Skill;
    // Saves the number before step raises it, because the lines below belong to this step. In a
    // new folder without MCP mode, "cd" is step 1, k is 2, and the commands run from 2.1 to 2.7.
    const int k = n;
    step((skills ? "Start using the quenz-brolt skills with " : "Start using slash commands with ") + agent_name + ":");
    int sub = 1;
    for (const auto& [command, what] : MAIN_COMMANDS) {
      steps.push_back("   " + std::to_string(k) + "." + std::to_string(sub++) + " " + call(command) + " - " +
                      std::string(what));
    }
  } else if (mcp_mode) {
    // No launchers exist in this branch, so the tools of the server are the way in.
    step("Use MCP tools in your AI assistant:");
    steps.emplace_back("   - [cyan]quenz_brolt_list_workflows()[/cyan] - List available workflows");
    steps.emplace_back("   - [cyan]quenz_brolt_get_stage(skill, stage)[/cyan] - Get stage details");
    steps.emplace_back("   - [cyan]quenz_brolt_execute_stage(skill, stage)[/cyan] - Execute a stage");
  } else {
    // Neither launchers nor MCP mode, as for q without that option: the command line remains.
    step("Run the workflows with [cyan]quenz-brolt <workflow> --json[/cyan] (see AGENTS.md)");
  }
  panel(util::join(steps, "\n"), "Next Steps", "cyan");
  // The panels below name launcher calls and the launcher folder, which mean nothing when none
  // were written.
  if (!launchers) return;

  static constexpr std::pair<std::string_view, std::string_view> OPTIONAL_COMMANDS[] = {
      {"clarify", "Ask structured questions (before plan)"},
      {"analyze", "Cross-artifact consistency check"},
      {"checklist", "Generate quality checklist"},
      {"analyze-project", "Analyze existing project"},
      {"understand", "Build hierarchical codebase understanding for AI cache"},
      {"sync-docs", "Synchronize documentation with codebase"},
      {"wikiforge", "Generate AI-powered wiki documentation"},
      {"rapid", "Rapid prototyping workflow"},
  };
  std::vector<std::string> optional;
  for (const auto& [command, what] : OPTIONAL_COMMANDS) optional.push_back(call(command) + " - " + std::string(what));
  panel(util::join(optional, "\n"), "Optional Commands", "dim");
  // The note names the agent's launcher folder, which is never empty here because only agents with
  // a launcher format get this far.
  if (config->requires_cli) {
    panel("Consider adding [cyan]" + folder + "/[/cyan] to .gitignore if it may contain credentials.",
          "[yellow]Security Note[/yellow]", "yellow");
  }
}

// ---------------------------------------------------------------- the command

int run_init(const InitOptions& options, util::Console& console) {
  // An empty path means the working folder. The resolved form is used from here on, both for the
  // folder name in the report and for the comparison with the working folder at the end.
  const fs::path project = util::resolve_path(options.path.empty() ? fs::path(".") : fs::path(options.path));
  // In MCP mode the launchers give way to the tool server only where the
  // server is registered in a project file; elsewhere they stay the way in.
  const bool known = find_agent_config(options.agent) != nullptr;
  // The order of the conditions matters: an unknown agent does not reach configure_mcp_json and is
  // reported by create_project_structure instead.
  const bool tools_only = options.mcp && known && configure_mcp_json(project, options.agent, true).success;
  if (!create_project_structure(project, options.agent, {options.no_git, options.force, tools_only}, console)) {
    return 1;
  }
  InitOutcome outcome;
  // Stays true in MCP mode when the server could not be registered, so the report then names the
  // launchers as well.
  outcome.launchers = !tools_only;
  int status = 0;
  if (options.mcp) {
    auto [mcp, instructions] = setup_mcp_mode(project, options.agent);
    const AgentMCPConfig* config = find_agent_mcp_config(options.agent);
    // Tells an agent that cannot use MCP at all from one whose setup went wrong; only the second
    // should make the command fail.
    const bool unsupported = config != nullptr && !config->has_mcp_support;
    // Prints one result: green for success, yellow for a failure that is expected or can be
    // finished by hand, red for the rest. The path is added only on success.
    auto line = [&](bool success, bool soft, const std::string& message, const std::optional<std::string>& path) {
      std::string text = success ? "[green][ok][/green] " : soft ? "[yellow][!][/yellow] " : "[red][x][/red] ";
      text += escape_markup(message);
      if (success && path) text += ": [cyan]" + escape_markup(shown_path(project, *path)) + "[/cyan]";
      console.print(text);
    };
    line(mcp.success, unsupported || mcp.by_hand, mcp.message, mcp.path);
    if (!mcp.manual_entry.empty()) console.print(escape_markup(mcp.manual_entry));
    line(instructions.success, false, instructions.message, instructions.path);
    // A server left to be added by hand does not count as a failure, nor does an agent without MCP
    // support, but failed instructions do in either case. The project files exist by now, so the
    // report still follows and only the exit status changes.
    if ((!mcp.success && !unsupported && !mcp.by_hand) || !instructions.success) status = 1;
    // Moved only after the lines above have read the results; from here on they belong to outcome.
    outcome.mcp = std::move(mcp);
    outcome.instructions = std::move(instructions);
  }
  // Both sides of the comparison are resolved, so the "cd" step is left out also when the working
  // folder was given by another spelling.
  show_success_message(project, options.agent, project == util::resolve_path(fs::current_path()), outcome, console);
  return status;
}

}  // namespace quenz_brolt::setup
